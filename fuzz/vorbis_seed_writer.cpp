// Writes the Vorbis set-up reader's seeds (fuzz/corpus/vorbis_setup_cost_fuzz/): streams made
// with the tests' header writer that reach every shape libvorbis decodes (codebooks of each map
// type and of no to many dimensions, floors 0 and 1, residues 0, 1 and 2 of many stages, many
// couplings and submaps, high rates, both block sizes) and the shapes found to cost libvorbis more
// than their count or to stop it, each with audio packets of noise and packets that make libvorbis
// do all their mode declares, as the target reads them: each packet its size in Xiph lacing, then
// its bytes.
//
//   vorbis_seed_writer FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "vorbis_headers.h"

namespace {

using namespace vorbis_headers;

// Bytes that look random, the same at every run.
Bytes Noise(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Audio packets of a stream of `modes` modes: each names mode (i mod modes) and then holds noise.
std::vector<Bytes> AudioPackets(int count, std::size_t bytes, int modes) {
  std::vector<Bytes> packets;
  const int modeBits = std::bit_width(static_cast<unsigned>(modes - 1));
  for (int i = 0; i < count; ++i) {
    Bytes packet = Noise(bytes, static_cast<std::uint32_t>(i + 1));
    const unsigned mode = static_cast<unsigned>(i % modes);
    packet[0] = static_cast<std::uint8_t>((packet[0] & ~((2u << modeBits) - 1)) | mode << 1);
    packets.push_back(packet);
  }
  return packets;
}

Bytes Laced(const std::vector<Bytes>& packets) {
  Bytes out;
  for (const Bytes& packet : packets) {
    std::size_t size = packet.size();
    for (; size >= 255; size -= 255) out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

struct Seed {
  const char* name;
  SetupFields setup;
  int rate;
  int shortBits;
  int longBits;
  std::size_t packetBytes;  // of each packet of noise
  int costliest = 4;        // packets that make libvorbis do all their mode declares
};

std::vector<Seed> Seeds() {
  // Codebooks of each map type, of no to 8 dimensions; floor 1 posts and residue stages read them.
  SetupFields books;
  books.channels = 2;
  books.books = {{1, 2, 0},   {4, 16, 1}, {2, 16, 2}, {8, 256, 1},
                 {1, 256, 2}, {0, 4, 0},  {2, 16, 0}};
  books.floors[0].partitions = 4;
  books.floors[0].classDimensions = 3;
  books.floors[0].postBook = 5;
  books.floors[0].rangeBits = 8;
  books.residues[0] = {2, 0, 512, 16, 6, {0, 7, 0x1F, 0x83}, {1, 2, 3, 1, 2, 3, 4, 1, 4, 3, 2}};
  books.modes.push_back({true, 0});

  SetupFields curve;
  curve.channels = 2;
  curve.books = {{1, 2, 0}, {8, 64, 1}, {4, 81, 2}};
  curve.floors[0] = {0, 32, 44100, 256, 6, 80, {1, 2}};
  curve.modes.push_back({true, 0});

  const auto deepResidue = [](int type, int channels) {
    SetupFields setup;
    setup.channels = channels;
    setup.books = {{2, 4, 0}, {1, 2, 2}, {2, 9, 1}, {4, 16, 2}};
    setup.residues[0] = {type,
                         0,
                         type == 2 ? 1024 * channels : 1024,
                         8,
                         0,
                         {0xFF, 0x0F},
                         {1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3, 1}};
    setup.modes.push_back({true, 0});
    return setup;
  };

  SetupFields couplings;
  couplings.channels = 8;
  for (int i = 0; i < 255; ++i) couplings.mappings[0].coupling.push_back({i % 8, (i + 3) % 8});

  SetupFields submaps;
  submaps.channels = 6;
  submaps.books = {{1, 2, 0}, {2, 16, 1}};
  Floor posts;
  posts.partitions = 2;
  posts.classDimensions = 4;
  posts.postBook = 1;
  posts.rangeBits = 7;
  Floor curves;
  curves.type = 0;
  curves.order = 16;
  curves.books = {1};
  submaps.floors = {Floor{}, posts, curves};
  submaps.residues = {Residue{0, 0, 256, 4, 0, {1}, {1}}, Residue{1, 16, 200, 2, 0, {3}, {1, 1}}};
  Mapping split;
  split.channelSubmaps = {0, 1, 2, 0, 1, 2};
  split.submaps = {{0, 0}, {1, 1}, {2, 0}};
  split.coupling = {{0, 1}, {2, 3}, {4, 5}};
  submaps.mappings = {Mapping{}, split};
  submaps.modes = {{false, 0}, {true, 1}, {false, 1}};

  SetupFields wide;
  wide.channels = 8;

  return {
      {"codebooks_of_every_map", books, 44100, 8, 11, 600},
      {"floor0", curve, 22050, 8, 11, 300},
      {"residue0_stages", deepResidue(0, 2), 48000, 8, 11, 900},
      {"residue1_stages", deepResidue(1, 2), 48000, 8, 11, 900},
      {"residue2_stages", deepResidue(2, 4), 48000, 8, 11, 1800},
      {"couplings", couplings, 44100, 8, 8, 40},
      {"submaps", submaps, 32000, 8, 12, 700},
      {"eight_channels_192khz", wide, 192000, 6, 13, 64},
      {"lattice_of_no_dimensions", LatticeOfNoDimensions(), 22050, 8, 11, 8},
      {"residue_over_no_dimensions", ResidueOverNoDimensions(0), 22050, 8, 11, 3},
      {"curve_and_couplings", CurveAndCouplings(128), 44100, 13, 13, 1},
      {"stage_books_wider_than_partitions", StageBooksWiderThanPartitions(), 8000, 13, 13, 3},
      {"couplings_over_random_values", CouplingsOverRandomValues(256), 8000, 13, 13, 6},
      {"couplings_over_random_values_within_the_bounds", CouplingsOverRandomValues(64), 8000, 13,
       13, 6, 64},
      {"residues_over_a_large_group_book", ResiduesOverALargeGroupBook(10), 22050, 8, 11, 1},
      {"residues_over_a_large_group_book_within_the_bounds", ResiduesOverALargeGroupBook(4), 22050,
       8, 11, 1},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vorbis_seed_writer FOLDER\n", stderr);
    return 2;
  }
  for (const Seed& seed : Seeds()) {
    std::vector<Bytes> packets = HeadersOf(seed.setup, seed.rate, seed.shortBits, seed.longBits);
    const int modes = static_cast<int>(seed.setup.modes.size());
    for (const Bytes& audio : AudioPackets(12, seed.packetBytes, modes)) packets.push_back(audio);
    for (int i = 0; i < seed.costliest; ++i)
      packets.push_back(AudioPacketWriter(seed.setup, seed.shortBits, seed.longBits,
                                          static_cast<std::uint32_t>(i + 1))
                            .Packet(i % modes));
    const Bytes bytes = Laced(packets);
    const std::string path = std::string(argv[1]) + "/" + seed.name + ".packets";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(file);
  }
  return 0;
}
