// The streams Ogg and Matroska files made here byte by byte name, counted as a demuxer would find
// them, wherever they stand: past the bound the count stops one further, and so it does for a
// file laid out as no movie is.
#include "platform/dshow/container_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "many_streams.h"
#include "temp_folder.h"

namespace {

using namespace many_streams;

constexpr int kMost = 8;

std::size_t ReadFromBytes(void* context, std::uint64_t offset, std::uint8_t* buffer,
                          std::size_t size) {
  const auto* bytes = static_cast<const Bytes*>(context);
  if (offset >= bytes->size()) return 0;
  const std::size_t got = std::min<std::size_t>(size, bytes->size() - offset);
  std::memcpy(buffer, bytes->data() + offset, got);
  return got;
}

int Count(const Bytes& file) {
  Bytes copy = file;
  return CountNamedStreams(ReadFromBytes, &copy, copy.size(), kMost);
}

// A file made here, and the streams it names.
struct CountCase {
  const char* name;
  Bytes file;
  int streams;
};

template <std::size_t N>
void ExpectCounts(const CountCase (&cases)[N]) {
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Count(c.file), c.streams);
  }
}

// A seek head of one entry: the element `id` at `position` in the segment's data.
Bytes SeekHeadTo(std::uint32_t id, std::uint32_t position) {
  const Bytes idBytes = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                         static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
  return Element(
      kSeekHead,
      Element(kSeek, Joined({Element(kSeekId, idBytes), Unsigned(kSeekPosition, position)})));
}

Bytes Repeated(const Bytes& part, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ContainerStreams, MatroskaTrackListsAreCountedWhereTheDemuxerFindsThem) {
  const Bytes cluster = Element(kCluster, Bytes(5, 0));
  const Bytes seekHeadSize = SeekHeadTo(kTracks, 0);
  const auto after = [&](const Bytes& before) { return static_cast<std::uint32_t>(before.size()); };
  // A seek head before a cluster that names a second seek head after it, which names the track
  // list after that.
  const Bytes chainedFirst = SeekHeadTo(kSeekHead, after(Joined({seekHeadSize, cluster})));
  const Bytes chainedSecond =
      SeekHeadTo(kTracks, after(Joined({seekHeadSize, cluster, seekHeadSize})));
  const Bytes soundTrack = SoundTrack(2);
  const CountCase cases[] = {
      {"a movie: a video and a sound track before the first cluster",
       Matroska(Joined({Element(kInfo, {}), TrackList(1), cluster})), 2},
      {"the demuxer's few streams", Matroska(TrackList(kMost - 1)), kMost},
      {"one past them stops the count", Matroska(TrackList(kMost)), kMost + 1},
      {"two thousand tracks", Matroska(TrackList(2000)), kMost + 1},
      {"entries among other children",
       Matroska(Element(kTracks, Joined({Element(kVoid, Bytes(10, 0)), VideoTrack(),
                                         Element(kVoid, {}), soundTrack}))),
       2},
      {"a track list after the clusters that the seek head names",
       Matroska(Joined(
           {SeekHeadTo(kTracks, after(Joined({seekHeadSize, cluster}))), cluster, TrackList(20)})),
       kMost + 1},
      {"a track list named by a seek head that another names",
       Matroska(Joined({chainedFirst, cluster, chainedSecond, TrackList(20)})), kMost + 1},
      {"a track list named by the seek head before it, counted once",
       Matroska(Joined({SeekHeadTo(kTracks, after(seekHeadSize)), TrackList(1)})), 2},
      {"a seek head naming what is not there",
       Matroska(Joined({SeekHeadTo(kTracks, 1000000), TrackList(1)})), 2},
      {"a segment and a cluster of sizes not known",
       Joined(
           {EbmlHeader(),
            Element(kSegment, Joined({TrackList(1), Element(kCluster, Bytes(3, 0), true)}), true)}),
       2},
      {"a track list of more children than any movie's",
       Matroska(Element(kTracks, Repeated(Element(kVoid, {}), 65))), kMost + 1},
      {"more elements before the first cluster than any movie's",
       Matroska(Joined({Repeated(Element(kVoid, {}), 65), TrackList(1)})), kMost + 1},
      {"no EBML header", TrackList(20), 0},
  };
  ExpectCounts(cases);
  // Cut short inside the last entry: the entries begun are counted.
  Bytes cut = Matroska(TrackList(3));
  cut.resize(cut.size() - 10);
  EXPECT_EQ(Count(cut), 4);
}

TEST(ContainerStreams, OggPagesThatBeginStreamsAreCountedWhereverTheyStand) {
  const Bytes opus = OggPage(50, 0, 2, OpusHead());
  const CountCase cases[] = {
      {"a movie: a Theora and an Opus stream, and a page of data",
       Joined({OggBeginnings(1), OggPage(1, 1, 0, Bytes(30, 7))}), 2},
      {"the demuxer's few streams", OggBeginnings(kMost - 1), kMost},
      {"one past them stops the count", OggBeginnings(kMost), kMost + 1},
      {"a thousand streams", OggBeginnings(1000), kMost + 1},
      {"a page after bytes a reader skips", Joined({OggBeginnings(0), Bytes(100, 0x55), opus}), 2},
      {"pages within another page's data",
       Joined({OggBeginnings(0), OggPage(9, 0, 0, Joined({opus, OggPage(51, 0, 2, OpusHead())}))}),
       3},
      {"pages of data only", OggPage(1, 1, 0, Bytes(30, 7)), 0},
  };
  ExpectCounts(cases);
  // A page is seen wherever it falls, past the first 64 KiB read too.
  for (std::size_t at = 65530; at <= 65540; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(Count(Joined({Bytes(at, 0x55), opus})), 1);
  }
}

TEST(ContainerStreams, AFileIsCountedFromTheDiskAndOneThatIsNotThereIsNot) {
  TempFolder folder;
  const std::string path = folder.string() + "/many.ogg";
  const Bytes many = OggBeginnings(100);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(many.data()), static_cast<std::streamsize>(many.size()));
  EXPECT_EQ(CountNamedStreamsInFile(path.c_str(), kMost), kMost + 1);
  EXPECT_EQ(CountNamedStreamsInFile((folder.string() + "/none.ogg").c_str(), kMost), -1);
}

}  // namespace
