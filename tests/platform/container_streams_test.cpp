// The streams Ogg and Matroska files made here byte by byte name, counted as a demuxer would find
// them, wherever they stand: past the bound the count stops one further, and so it does for a
// file laid out as no movie is.
#include "platform/dshow/container_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "allocation_watch.h"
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

// One entry of a seek head: the element `id` at `position` in the segment's data.
Bytes SeekEntry(std::uint32_t id, std::uint32_t position) {
  const Bytes idBytes = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                         static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
  return Element(kSeek, Joined({Element(kSeekId, idBytes), Unsigned(kSeekPosition, position)}));
}

// A seek head of one entry.
Bytes SeekHeadTo(std::uint32_t id, std::uint32_t position) {
  return Element(kSeekHead, SeekEntry(id, position));
}

// An element's header alone, claiming `size` bytes of data.
Bytes HeaderClaiming(std::uint32_t id, std::uint64_t size) {
  Bytes header = Element(id, {});
  for (int i = 0; i < 7; ++i)
    header[header.size() - 1 - i] = static_cast<std::uint8_t>(size >> (8 * i));
  return header;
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

// A demuxer would make each frame of a compressed track a thousand times what the file holds, or
// put the stripped header bytes before each of them: such a track refuses the count, whatever it
// counts; a genuine muxer's few stripped bytes do not.
TEST(ContainerStreams, AMatroskaTrackWhoseFramesTheDemuxerWouldInflateRefusesTheCount) {
  const auto movie = [](const Bytes& soundTrack) {
    return Matroska(Element(kTracks, Joined({VideoTrack(), soundTrack})));
  };
  const CountCase cases[] = {
      {"a few header bytes stripped", movie(CompressedSoundTrack(2, 3, Bytes(4, 0x2A))), 2},
      {"64 header bytes stripped", movie(CompressedSoundTrack(2, 3, Bytes(64, 0x2A))), 2},
      {"65 header bytes stripped", movie(CompressedSoundTrack(2, 3, Bytes(65, 0x2A))), kMost + 1},
      {"zlib", movie(CompressedSoundTrack(2, 0, {})), kMost + 1},
      {"zlib, unnamed", movie(CompressedSoundTrack(2, -1, {})), kMost + 1},
      {"bzip2", movie(CompressedSoundTrack(2, 1, {})), kMost + 1},
      {"LZO", movie(CompressedSoundTrack(2, 2, {})), kMost + 1},
      {"an entry of more elements than any track's before its compression",
       movie(CompressedSoundTrack(2, 3, Bytes(4, 0x2A), 64)), kMost + 1},
  };
  ExpectCounts(cases);
}

// Reads from a file's bytes, counted.
struct CountedReads {
  Bytes file;
  std::size_t reads = 0;
};

std::size_t CountedReadFromBytes(void* context, std::uint64_t offset, std::uint8_t* buffer,
                                 std::size_t size) {
  auto* counted = static_cast<CountedReads*>(context);
  ++counted->reads;
  return ReadFromBytes(&counted->file, offset, buffer, size);
}

// Seek heads whose entries lead the count to read the file again and again: however many
// entries they hold, the count reads the file a few times and holds little of it.
TEST(ContainerStreams, SeekHeadsThatLeadOverAndOverAreRefusedAfterAFewReads) {
  constexpr int kHeads = 64;
  constexpr int kEntries = 6000;  // a seek head of 228 KiB
  // Seek heads nested in one another's first child, each holding the same entries after it: one
  // naming each seek head, then many naming a track list where a seek head stands.
  const std::size_t header = Element(kSeekHead, {}).size(), voidHeader = Element(kVoid, {}).size();
  const std::size_t nested = kHeads * header + (kHeads - 1) * voidHeader;
  Bytes entries;
  for (int i = 0; i < kHeads; ++i) {
    const Bytes entry = SeekEntry(kSeekHead, static_cast<std::uint32_t>(i * (header + voidHeader)));
    entries.insert(entries.end(), entry.begin(), entry.end());
  }
  const Bytes astray = Repeated(SeekEntry(kTracks, 0), kEntries);
  entries.insert(entries.end(), astray.begin(), astray.end());
  Bytes heads;
  for (int i = 0; i < kHeads; ++i) {
    const std::size_t data = heads.size() + header;
    const Bytes head = HeaderClaiming(kSeekHead, nested + entries.size() - data);
    heads.insert(heads.end(), head.begin(), head.end());
    if (i + 1 == kHeads) break;
    const Bytes holder = HeaderClaiming(kVoid, nested - (data + voidHeader));
    heads.insert(heads.end(), holder.begin(), holder.end());
  }
  const CountCase cases[] = {
      {"seek heads nested in each other, each naming all of them",
       Matroska(Joined({heads, entries, TrackList(1)})), kMost + 1},
      {"a seek head naming a track list where there is none, again and again",
       Matroska(Joined({Element(kSeekHead, astray), TrackList(1)})), kMost + 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountedReads counted{c.file};
    LargestAllocationWatch watch;
    EXPECT_EQ(CountNamedStreams(CountedReadFromBytes, &counted, c.file.size(), kMost), c.streams);
    EXPECT_LT(counted.reads, 200u);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.PeakGrowth(), 2 * c.file.size());
    }
  }
}

// A Matroska movie is read as far as its track list, however long the clusters after it, and Ogg
// pages inside it are no streams of its.
TEST(ContainerStreams, AMatroskaMovieIsReadAsFarAsItsTrackListOnly) {
  const Bytes opus = OggPage(50, 0, 2, OpusHead());
  CountedReads counted{
      Matroska(Joined({TrackList(1), Repeated(Cluster(0, SimpleBlock(2, true, opus)), 100000)}))};
  ASSERT_GT(counted.file.size(), 8u << 20);
  EXPECT_EQ(CountNamedStreams(CountedReadFromBytes, &counted, counted.file.size(), kMost), 2);
  EXPECT_LT(counted.reads, 20u);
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
