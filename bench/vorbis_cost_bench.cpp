// The Vorbis counts (platform/costs/vorbis_setup_cost.h, vorbis_decode_cost.h) against what
// libvorbis spends. Set-ups are drawn at random over every shape the gate accepts (each floor,
// residue and codebook map type, dimensions, entries and values, partition sizes, stages,
// couplings, submaps, modes, block sizes, one and two channels), set up with libvorbis and decoded
// packet by packet, each packet one that makes libvorbis do all its mode declares; each is timed by
// the thread's CPU clock, in rounds whose medians are taken, beside a plain loop of as many steps
// as were counted. The worst nanoseconds a counted step, and the shape that gave them, are printed
// for the set-up and for the decode. libvorbisenc's own output at every quality, at the rates and
// channel counts the sound path plays, is decoded too: the worst CPU a sample of one channel, and
// the most of each bound it takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/costs/vorbis_setup_cost.h"
#include "vorbis_headers.h"

namespace {

using namespace vorbis_headers;

constexpr int kRounds = 3;
// Each shape's packets are decoded until about this many steps are counted, in each round.
constexpr long long kDecodeStepsARound = 20'000'000;

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The reference: a loop of `steps` steps, each two dependent integer operations.
void PlainLoop(long long steps) {
  std::uint64_t x = 1;
  for (long long i = 0; i < steps; ++i) {
    x = (x >> 1) + (x ^ static_cast<std::uint64_t>(i));
    benchmark::DoNotOptimize(x);
  }
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 2 + 1) {}
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  long long Between(long long low, long long high) {  // both included
    return low + static_cast<long long>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Spread evenly over the powers of two between, so that small and large are drawn alike.
  long long Spread(long long low, long long high) {
    const double value =
        std::exp(std::log(static_cast<double>(low)) +
                 (std::log(static_cast<double>(high) + 1) - std::log(static_cast<double>(low))) *
                     (Next() / 4294967296.0));
    return std::clamp(static_cast<long long>(value), low, high);
  }
  bool OneIn(int n) { return Next() % static_cast<std::uint32_t>(n) == 0; }

 private:
  std::uint64_t state_;
};

struct Shape {
  std::string name;
  SetupFields setup;
  int rate = 8000;
  int shortBits = 8;
  int longBits = 11;
};

// Appends to `text` as printf writes.
template <typename... Values>
void Append(std::string& text, const char* format, Values... values) {
  char piece[160];
  std::snprintf(piece, sizeof(piece), format, values...);
  text += piece;
}

std::string Describe(const Shape& shape) {
  const SetupFields& s = shape.setup;
  std::string text;
  Append(text, "%d ch, %d Hz, blocks %d/%d; books", s.channels, shape.rate, 1 << shape.shortBits,
         1 << shape.longBits);
  for (const Codebook& book : s.books) {
    Append(text, " %dx%lldm%d", book.dimensions, book.entries, book.mapType);
    if (book.mapType != 0) Append(text, "v%d", book.valueBits);
  }
  text += "; floors";
  for (const Floor& floor : s.floors) {
    if (floor.type == 0)
      Append(text, " 0(order %d, bark %d, rate %d)", floor.order, floor.barkMap, floor.rate);
    else
      Append(text, " 1(%dx%d posts, book %d, sub %d)", floor.partitions, floor.classDimensions,
             floor.postBook, floor.subclasses);
  }
  text += "; residues";
  for (const Residue& r : s.residues) {
    Append(text, " %d[%d,%d) by %d, %zu classes, group %d, stages", r.type, r.begin, r.end,
           r.partitionSize, r.cascades.size(), r.groupBook);
    for (const int book : r.books) Append(text, " %d", book);
  }
  text += "; mappings";
  for (const Mapping& m : s.mappings)
    Append(text, " (%zu submaps, %zu couplings)", m.submaps.size(), m.coupling.size());
  text += "; modes";
  for (const Mode& mode : s.modes)
    Append(text, " %s:%d", mode.longBlock ? "long" : "short", mode.mapping);
  return text;
}

// Codebooks a residue's stages or a floor 0 may read values from.
std::vector<int> BooksWithValues(const SetupFields& setup) {
  std::vector<int> books;
  for (std::size_t i = 0; i < setup.books.size(); ++i)
    if (setup.books[i].mapType != 0 && setup.books[i].dimensions > 0)
      books.push_back(static_cast<int>(i));
  return books;
}

Codebook DrawCodebook(Random& random, bool withValues) {
  Codebook book;
  book.mapType =
      withValues ? static_cast<int>(random.Between(1, 2)) : static_cast<int>(random.Between(0, 2));
  book.dimensions = static_cast<int>(random.Spread(1, random.OneIn(8) ? 65535 : 64));
  const int dimensionBits = std::bit_width(static_cast<unsigned>(book.dimensions));
  long long entries = random.Spread(1, std::min<long long>(1 << 16, 1LL << (24 - dimensionBits)));
  // A table of every value is written whole in the header: kept to a megabyte or so.
  if (book.mapType == 2)
    entries = std::max<long long>(1, std::min<long long>(entries, (1 << 20) / book.dimensions));
  book.entries = entries;
  book.valueBits = static_cast<int>(random.Between(1, 16));
  book.valueSeed = random.Next() | 1;
  return book;
}

Floor DrawFloor(Random& random, const SetupFields& setup) {
  Floor floor;
  const std::vector<int> valueBooks = BooksWithValues(setup);
  if (random.OneIn(3)) {
    floor.type = 0;
    floor.order = static_cast<int>(random.Spread(1, 255));
    floor.rate = static_cast<int>(random.Spread(1, 65535));
    floor.barkMap = static_cast<int>(random.Spread(1, 65535));
    floor.amplitudeBits = static_cast<int>(random.Between(1, 63));
    floor.amplitudeDb = static_cast<int>(random.Between(0, 255));
    floor.books.clear();
    const int count = static_cast<int>(random.Between(1, 16));
    for (int i = 0; i < count; ++i)
      floor.books.push_back(valueBooks[random.Next() % valueBooks.size()]);
    return floor;
  }
  floor.classDimensions = static_cast<int>(random.Between(1, 8));
  floor.partitions = static_cast<int>(random.Between(0, std::min(31, 63 / floor.classDimensions)));
  const int posts = floor.partitions * floor.classDimensions;
  floor.rangeBits =
      static_cast<int>(random.Between(std::bit_width(static_cast<unsigned>(posts + 1)), 15));
  floor.postBook =
      static_cast<int>(random.Between(-1, static_cast<long long>(setup.books.size()) - 1));
  floor.subclasses = static_cast<int>(random.Between(0, 3));
  floor.masterBook =
      static_cast<int>(random.Between(0, static_cast<long long>(setup.books.size()) - 1));
  return floor;
}

Residue DrawResidue(Random& random, const SetupFields& setup, int longBits) {
  Residue residue;
  residue.type = static_cast<int>(random.Between(0, 2));
  const long long limit = (1LL << longBits) / 2 * (residue.type == 2 ? setup.channels : 1);
  residue.begin = random.OneIn(2) ? 0 : static_cast<int>(random.Between(0, limit / 2));
  residue.end = residue.begin + static_cast<int>(random.OneIn(2) ? random.Between(limit / 2, limit)
                                                                 : random.Spread(1, limit));
  residue.partitionSize = static_cast<int>(random.Spread(1, std::max<long long>(1, limit / 4)));
  int classifications = static_cast<int>(random.Spread(1, 64));
  // A group book whose entries number every word of its partitions' classifications.
  std::vector<int> groups;
  for (;;) {
    groups.clear();
    for (std::size_t i = 0; i < setup.books.size(); ++i) {
      const Codebook& book = setup.books[i];
      if (book.dimensions < 1) continue;
      long long words = 1;
      for (int d = 0; d < book.dimensions && words <= book.entries; ++d) words *= classifications;
      if (words <= book.entries) groups.push_back(static_cast<int>(i));
    }
    if (!groups.empty() || classifications == 1) break;
    classifications = (classifications + 1) / 2;
  }
  residue.groupBook = groups[random.Next() % groups.size()];
  const std::vector<int> valueBooks = BooksWithValues(setup);
  residue.cascades.clear();
  residue.books.clear();
  for (int c = 0; c < classifications; ++c) {
    const int cascade = static_cast<int>(random.Next() & (random.OneIn(2) ? 0xFF : 0x0F));
    residue.cascades.push_back(cascade);
    for (int s = 0; s < 8; ++s)
      if ((cascade >> s & 1) != 0)
        residue.books.push_back(valueBooks[random.Next() % valueBooks.size()]);
  }
  return residue;
}

Shape DrawShape(Random& random) {
  Shape shape;
  SetupFields& setup = shape.setup;
  setup.channels = static_cast<int>(random.Between(1, 2));
  shape.shortBits = static_cast<int>(random.Between(6, 13));
  shape.longBits = static_cast<int>(random.Between(shape.shortBits, 13));
  const int rates[] = {8000, 8000, 8000, 11025, 22050, 44100, 48000, 96000, 192000};
  shape.rate = rates[random.Next() % std::size(rates)];
  setup.books.clear();
  const int books = static_cast<int>(random.Spread(1, 12));
  for (int i = 0; i < books; ++i) setup.books.push_back(DrawCodebook(random, i == 0));
  setup.floors.clear();
  for (int i = static_cast<int>(random.Between(1, 4)); i > 0; --i)
    setup.floors.push_back(DrawFloor(random, setup));
  setup.residues.clear();
  for (int i = static_cast<int>(random.Between(1, 4)); i > 0; --i)
    setup.residues.push_back(DrawResidue(random, setup, shape.longBits));
  setup.mappings.clear();
  for (int i = static_cast<int>(random.Between(1, 2)); i > 0; --i) {
    Mapping mapping;
    if (setup.channels == 2 && !random.OneIn(3))
      for (int c = static_cast<int>(random.Spread(1, 256)); c > 0; --c)
        mapping.coupling.push_back(random.OneIn(2) ? std::pair{0, 1} : std::pair{1, 0});
    const int submaps = random.OneIn(3) ? static_cast<int>(random.Between(2, 16)) : 1;
    mapping.submaps.clear();
    for (int s = 0; s < submaps; ++s)
      mapping.submaps.push_back(
          {static_cast<int>(random.Between(0, static_cast<long long>(setup.floors.size()) - 1)),
           static_cast<int>(random.Between(0, static_cast<long long>(setup.residues.size()) - 1))});
    if (submaps > 1)
      for (int c = 0; c < setup.channels; ++c)
        mapping.channelSubmaps.push_back(static_cast<int>(random.Between(0, submaps - 1)));
    setup.mappings.push_back(mapping);
  }
  setup.modes.clear();
  for (int i = static_cast<int>(random.Between(1, 4)); i > 0; --i)
    setup.modes.push_back(
        {random.OneIn(2),
         static_cast<int>(random.Between(0, static_cast<long long>(setup.mappings.size()) - 1))});
  return shape;
}

std::vector<Bytes> HeadersOfShape(const Shape& shape) {
  return HeadersOf(shape.setup, shape.rate, shape.shortBits, shape.longBits);
}

// The gate's verdict on the headers, and what it counted.
bool GateAccepts(const std::vector<Bytes>& headers, VorbisStreamHeaders* stream) {
  *stream = VorbisStreamHeaders{};
  for (const Bytes& header : headers)
    if (CheckVorbisPacket(header, stream) != VorbisHeaderVerdict::kFits) return false;
  return stream->setUp;
}

ogg_packet AsPacket(const Bytes& bytes, long number) {
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(bytes.data());
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = number == 0;
  packet.packetno = number;
  return packet;
}

// A libvorbis decoder set up from the headers, as the engine's decoder sets one up.
struct Libvorbis {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  bool headersRead = false;
  bool ready = false;

  explicit Libvorbis(const std::vector<Bytes>& headers) {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    headersRead = true;
    for (std::size_t i = 0; i < headers.size() && headersRead; ++i) {
      ogg_packet packet = AsPacket(headers[i], static_cast<long>(i));
      headersRead = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
    }
    ready = headersRead && vorbis_synthesis_init(&dsp, &info) == 0;
    if (ready) vorbis_block_init(&dsp, &block);
  }
  ~Libvorbis() {
    if (ready) {
      vorbis_block_clear(&block);
      vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  // One packet decoded, and its samples made 16-bit and interleaved as libvorbisfile does.
  void Decode(const Bytes& bytes, std::vector<std::int16_t>& pcm) {
    ogg_packet packet = AsPacket(bytes, 3);
    if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dsp, &block);
    float** channels = nullptr;
    const int samples = vorbis_synthesis_pcmout(&dsp, &channels);
    if (samples <= 0) return;
    pcm.resize(static_cast<std::size_t>(samples) * info.channels);
    for (int c = 0; c < info.channels; ++c)
      for (int i = 0; i < samples; ++i) {
        const int value = static_cast<int>(std::lrint(channels[c][i] * 32768.f));
        pcm[static_cast<std::size_t>(i) * info.channels + c] =
            static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
      }
    benchmark::DoNotOptimize(pcm.data());
    vorbis_synthesis_read(&dsp, samples);
  }
};

struct Worst {
  double nsPerStep = 0;
  double overLoop = 0;
  long long steps = 0;
  std::string shape;
};

void Keep(Worst* worst, const char* what, double nsPerStep, double overLoop, long long steps,
          const std::string& shape) {
  if (std::getenv("VORBIS_COST_EACH") != nullptr)
    std::fprintf(stderr, "%s %.3f ns/step %.2f x loop %lld steps: %s\n", what, nsPerStep, overLoop,
                 steps, shape.c_str());
  if (nsPerStep <= worst->nsPerStep) return;
  *worst = {nsPerStep, overLoop, steps, shape};
}

void Report(benchmark::State& state, const char* what, const Worst& worst, double medianNs) {
  state.counters["worst_ns_per_step"] = worst.nsPerStep;
  state.counters["worst_vs_loop"] = worst.overLoop;
  state.counters["worst_steps"] = static_cast<double>(worst.steps);
  state.counters["median_ns_per_step"] = medianNs;
  std::printf("%s: worst %.3f ns a counted step (%.2f x the plain loop), %lld steps: %s\n", what,
              worst.nsPerStep, worst.overLoop, worst.steps, worst.shape.c_str());
}

// Named shapes the random draws might take long to reach: the costliest loops one by one.
std::vector<Shape> NamedShapes() {
  std::vector<Shape> shapes;
  // Couplings over values that change sign at random: a residue 2 of two codewords of 4,096
  // random values in each packet, and 64 coupling steps over 8192-sample blocks.
  Shape couplings{"64 couplings over random values", {}, 8000, 13, 13};
  couplings.setup.channels = 2;
  couplings.setup.books = {{1, 2, 0}, {4096, 16, 2, 16, 0x5EED}};
  couplings.setup.residues = {{2, 0, 8192, 8192, 0, {1}, {1}}};
  for (int i = 0; i < 64; ++i) couplings.setup.mappings[0].coupling.push_back({i % 2, 1 - i % 2});
  shapes.push_back(couplings);
  // Partitions of one value, each with a classification word of its own and one stage of a
  // codebook of one entry: what looking each partition up costs.
  Shape partitions{"partitions of one value, each its own word", {}, 8000, 13, 13};
  partitions.setup.channels = 2;
  partitions.setup.books = {{1, 64, 0}, {1, 1, 2, 8, 0x9A27}};
  partitions.setup.residues = {
      {2, 0, 8192, 1, 0, std::vector<int>(64, 1), std::vector<int>(64, 1)}};
  shapes.push_back(partitions);
  // Packets of 64 samples with nothing in them: what each packet and channel costs whatever it
  // holds.
  Shape small{"64-sample blocks of nothing", {}, 8000, 6, 6};
  small.setup.channels = 2;
  shapes.push_back(small);
  // An order-255 floor 0 curve over every point of 4096-sample halves, its values at random.
  Shape curve{"floor 0 of order 255", {}, 8000, 13, 13};
  curve.setup.books = {{1, 256, 2, 8, 0xC0DE}};
  Floor floor0;
  floor0.type = 0;
  floor0.order = 255;
  floor0.rate = 65535;
  floor0.barkMap = 65535;
  floor0.amplitudeBits = 8;
  floor0.books = {0};
  curve.setup.floors = {floor0};
  shapes.push_back(curve);
  // A floor 1 of 63 posts at random heights.
  Shape posts{"floor 1 of 63 posts", {}, 8000, 13, 13};
  posts.setup.books = {{1, 256, 0}};
  Floor floor1;
  floor1.partitions = 21;
  floor1.classDimensions = 3;
  floor1.postBook = 0;
  floor1.rangeBits = 12;
  posts.setup.floors = {floor1};
  shapes.push_back(posts);
  // Residues of 1-value partitions, 8 stages of codebooks of 65,536 entries of one dimension.
  for (int type = 0; type < 3; ++type) {
    Shape stages{"", {}, 8000, 13, 13};
    Append(stages.name, "8 stages of residue %d over 1-value partitions", type);
    stages.setup.books = {{1, 1, 0}, {1, 1 << 16, 1, 16, 0xB00C}};
    stages.setup.residues = {{type, 0, 1024, 1, 0, {0xFF}, std::vector<int>(8, 1)}};
    shapes.push_back(stages);
  }
  // Set-ups of much memory: residues of 65,536 partition words of four classifications each, a
  // lattice of 16 dimensions, codebooks of 65,536 entries.
  Shape words{"4 residues over a group book of 65,536 entries", {}, 22050, 8, 11};
  words.setup.books = {{4, 1 << 16, 0}};
  words.setup.residues.assign(4, Residue{2, 0, 0, 32, 0, std::vector<int>(16, 0), {}});
  shapes.push_back(words);
  Shape lattice{"a lattice of 16 dimensions and 65,536 entries", {}, 22050, 8, 11};
  lattice.setup.books = {{1, 2, 0}, {16, 1 << 16, 1, 8, 0x1A7}};
  shapes.push_back(lattice);
  Shape many{"8 codebooks of 65,536 entries", {}, 22050, 8, 11};
  many.setup.books.assign(8, Codebook{1, 1 << 16, 0});
  shapes.push_back(many);
  return shapes;
}

// Set-ups at random, and the named shapes: each set up with libvorbis from fresh memory (the
// allocator's free memory handed back first, as in a process's first set-up), beside the plain loop
// of its counted steps.
void BM_SetUpAgainstItsCount(benchmark::State& state) {
  const int draws = static_cast<int>(state.range(0));
  Worst worst;
  std::vector<double> all;
  int accepted = 0, refused = 0;
  for (auto _ : state) {
    Random random(12345);
    std::vector<Shape> shapes = NamedShapes();
    for (int i = 0; i < draws; ++i) {
      Shape shape = DrawShape(random);
      Append(shape.name, "drawn %d", i);
      shapes.push_back(shape);
    }
    for (const Shape& shape : shapes) {
      const std::vector<Bytes> headers = HeadersOfShape(shape);
      VorbisStreamHeaders stream;
      if (!GateAccepts(headers, &stream)) {
        ++refused;
        continue;
      }
      ++accepted;
      std::vector<double> times, ratios;
      bool ready = true;
      for (int round = 0; round < kRounds; ++round) {
        malloc_trim(0);
        double mine = 0, theirs = 0;
        TimeInTurn(
            round, ThreadCpuSeconds,
            [&] {
              const Libvorbis libvorbis(headers);
              ready = libvorbis.ready;
              return true;
            },
            [&] {
              PlainLoop(VorbisSetupSteps(stream.cost));
              return true;
            },
            &mine, &theirs);
        times.push_back(mine);
        ratios.push_back(mine / theirs);
      }
      if (!ready) {
        std::printf("libvorbis refused what the gate accepts: %s\n", Describe(shape).c_str());
        continue;
      }
      const double ns = Median(times) * 1e9 / static_cast<double>(VorbisSetupSteps(stream.cost));
      all.push_back(ns);
      Keep(&worst, "set-up", ns, Median(ratios), VorbisSetupSteps(stream.cost),
           shape.name + std::string(": ") + Describe(shape));
    }
  }
  state.counters["accepted"] = accepted;
  state.counters["refused"] = refused;
  Report(state, "set-up", worst, Median(all));
}

// The same set-ups decoded: each mode's costliest packets in turn, each mode apart, in rounds
// beside the plain loop of their counted steps.
void BM_DecodeAgainstItsCount(benchmark::State& state) {
  const int draws = static_cast<int>(state.range(0));
  Worst worst;
  std::vector<double> all;
  int accepted = 0;
  for (auto _ : state) {
    Random random(12345);
    std::vector<Shape> shapes = NamedShapes();
    for (int i = 0; i < draws; ++i) {
      Shape shape = DrawShape(random);
      Append(shape.name, "drawn %d", i);
      shapes.push_back(shape);
    }
    for (const Shape& shape : shapes) {
      const std::vector<Bytes> headers = HeadersOfShape(shape);
      VorbisStreamHeaders stream;
      if (!GateAccepts(headers, &stream)) continue;
      ++accepted;
      for (std::size_t mode = 0; mode < shape.setup.modes.size(); ++mode) {
        std::vector<Bytes> packets;
        for (std::uint32_t seed = 1; seed <= 4; ++seed)
          packets.push_back(AudioPacketWriter(shape.setup, shape.shortBits, shape.longBits, seed)
                                .Packet(static_cast<int>(mode)));
        const long long packetSteps = VorbisAudioPacketSteps(packets[0], stream);
        const long long count = std::clamp<long long>(
            kDecodeStepsARound / std::max<long long>(packetSteps, 1), 4, 4000);
        std::vector<double> times, ratios;
        std::vector<std::int16_t> pcm;
        for (int round = 0; round < kRounds; ++round) {
          Libvorbis libvorbis(headers);
          double mine = 0, theirs = 0;
          TimeInTurn(
              round, ThreadCpuSeconds,
              [&] {
                for (long long i = 0; i < count; ++i)
                  libvorbis.Decode(packets[static_cast<std::size_t>(i % 4)], pcm);
                return true;
              },
              [&] {
                PlainLoop(count * packetSteps);
                return true;
              },
              &mine, &theirs);
          times.push_back(mine);
          ratios.push_back(mine / theirs);
        }
        const double ns = Median(times) * 1e9 / static_cast<double>(count * packetSteps);
        all.push_back(ns);
        std::string name = shape.name;
        Append(name, ", mode %zu: ", mode);
        Keep(&worst, "decode", ns, Median(ratios), packetSteps, name + Describe(shape));
      }
    }
  }
  state.counters["accepted"] = accepted;
  Report(state, "decode", worst, Median(all));
}

// libvorbisenc's packets of a second of white noise (what takes it the most bits) at `quality`.
std::vector<Bytes> EncodeNoise(int channels, long rate, float quality) {
  std::vector<Bytes> packets;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    return packets;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_packet headers[3];
  vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  for (const ogg_packet& packet : headers)
    packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  std::uint32_t seed = 1;
  for (long done = 0; done <= rate; done += 1024) {
    const int frames = done < rate ? 1024 : 0;
    if (frames > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, frames);
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
          seed = seed * 1664525u + 1013904223u;
          buffer[c][i] = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 1.6f;
        }
    }
    vorbis_analysis_wrote(&dsp, frames);
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
        packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
  }
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return packets;
}

// libvorbisenc's output at every quality from -0.1 to 1.0, one and two channels, 8 to 192 kHz:
// the CPU of its decode a sample of one channel, and a counted step; the most it takes of each
// bound.
void BM_GenuineDecode(benchmark::State& state) {
  double worstPerSample = 0, worstPerStep = 0, mostPacket = 0, mostSecond = 0, mostSetup = 0;
  std::string worstSetting, worstStepSetting, mostSecondSetting;
  for (auto _ : state) {
    for (const int channels : {1, 2})
      for (const long rate :
           {8000L, 11025L, 16000L, 22050L, 32000L, 44100L, 48000L, 96000L, 192000L})
        for (int tenth = -1; tenth <= 10; ++tenth) {
          const std::vector<Bytes> packets = EncodeNoise(channels, rate, tenth / 10.0f);
          if (packets.size() < 4) continue;
          std::string setting;
          Append(setting, "%d ch, %ld Hz, quality %.1f", channels, rate, tenth / 10.0);
          VorbisStreamHeaders stream;
          if (!GateAccepts({packets.begin(), packets.begin() + 3}, &stream)) {
            std::printf("the gate refuses libvorbisenc's %s\n", setting.c_str());
            continue;
          }
          long long steps = 0;
          for (std::size_t i = 3; i < packets.size(); ++i)
            steps += VorbisAudioPacketSteps(packets[i], stream);
          std::vector<double> times;
          std::vector<std::int16_t> pcm;
          for (int round = 0; round < kRounds; ++round) {
            Libvorbis libvorbis({packets.begin(), packets.begin() + 3});
            const double start = ThreadCpuSeconds();
            for (std::size_t i = 3; i < packets.size(); ++i) libvorbis.Decode(packets[i], pcm);
            times.push_back(ThreadCpuSeconds() - start);
          }
          const double time = Median(std::move(times));
          const double perSample = time * 1e9 / (static_cast<double>(rate) * channels);
          const double perStep = time * 1e9 / static_cast<double>(steps);
          if (perSample > worstPerSample) {
            worstPerSample = perSample;
            worstSetting = setting;
          }
          if (perStep > worstPerStep) {
            worstPerStep = perStep;
            worstStepSetting = setting;
          }
          mostPacket = std::max(mostPacket, static_cast<double>(stream.packetSteps) /
                                                static_cast<double>(kVorbisPacketStepsMax));
          if (static_cast<double>(stream.secondSteps) / kVorbisSecondStepsMax > mostSecond) {
            mostSecond = static_cast<double>(stream.secondSteps) / kVorbisSecondStepsMax;
            mostSecondSetting = setting;
          }
          mostSetup = std::max(mostSetup, static_cast<double>(VorbisSetupSteps(stream.cost)) /
                                              static_cast<double>(kVorbisSetupStepsMax));
        }
  }
  state.counters["worst_ns_per_sample"] = worstPerSample;
  state.counters["worst_ns_per_step"] = worstPerStep;
  state.counters["most_of_packet_bound"] = mostPacket;
  state.counters["most_of_second_bound"] = mostSecond;
  state.counters["most_of_setup_bound"] = mostSetup;
  std::printf(
      "genuine: worst %.1f ns a sample of one channel (%s); worst %.3f ns a counted step "
      "(%s); at most %.3f of the packet bound, %.3f of the second bound (%s), %.3f of "
      "the set-up bound\n",
      worstPerSample, worstSetting.c_str(), worstPerStep, worstStepSetting.c_str(), mostPacket,
      mostSecond, mostSecondSetting.c_str(), mostSetup);
}

BENCHMARK(BM_SetUpAgainstItsCount)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DecodeAgainstItsCount)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GenuineDecode)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
