// The streams Matroska, Ogg, QuickTime and AVI files made here byte by byte name, counted as the
// container's demuxer would find them, wherever it finds them: past the bound the count stops one
// further, and so it does for a file that would have the demuxer read on and on, or crash.
#include "platform/costs/container_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "many_streams.h"
#include "temp_folder.h"

namespace {

using namespace many_streams;

constexpr int kMost = 8;

// A file's bytes, read at most `size` bytes long (zeros past the bytes, as a sparse file reads),
// counting what is read.
struct CountedReads {
  Bytes file;
  std::uint64_t size = 0;
  std::size_t reads = 0;
  std::uint64_t bytes = 0;
};

std::size_t ReadCounted(void* context, std::uint64_t offset, std::uint8_t* buffer,
                        std::size_t size) {
  auto* counted = static_cast<CountedReads*>(context);
  ++counted->reads;
  if (offset >= counted->size) return 0;
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, counted->size - offset));
  std::memset(buffer, 0, got);
  if (offset < counted->file.size())
    std::memcpy(
        buffer, counted->file.data() + offset,
        std::min<std::size_t>(got, counted->file.size() - static_cast<std::size_t>(offset)));
  counted->bytes += got;
  return got;
}

int Count(MovieContainer container, const Bytes& file) {
  CountedReads counted{file, file.size()};
  return CountContainerStreams(container, ReadCounted, &counted, file.size(), kMost);
}

// A file made here, and the streams it names.
struct CountCase {
  const char* name;
  Bytes file;
  int streams;
};

template <std::size_t N>
void ExpectCounts(MovieContainer container, const CountCase (&cases)[N]) {
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Count(container, c.file), c.streams);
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
  const Bytes info = Element(kInfo, Unsigned(0x2AD7B1, 1000000));
  const Bytes firstCluster = Cluster(0, SimpleBlock(1, true, Bytes(20, 0)));
  // A seek entry claiming to pass its seek head's end, with an entry inside it, which the
  // demuxer reads as one of the seek head's own: it names a track list hidden in a void element.
  const auto overrunning = [](std::uint32_t position) {
    return Element(kSeekHead,
                   Joined({HeaderClaiming(kSeek, 1 << 20), SeekEntry(kTracks, position)}));
  };
  const std::uint32_t hidden =
      static_cast<std::uint32_t>(overrunning(0).size() + Element(kVoid, {}).size());
  const CountCase cases[] = {
      {"a movie: a video and a sound track before the first cluster",
       Matroska(Joined({info, TrackList(1), cluster})), 2},
      {"the demuxer's few streams", Matroska(TrackList(kMost - 1)), kMost},
      {"one past them stops the count", Matroska(TrackList(kMost)), kMost + 1},
      {"two thousand tracks", Matroska(TrackList(2000)), kMost + 1},
      {"entries among other children",
       Matroska(Element(kTracks, Joined({Element(kVoid, Bytes(10, 0)), VideoTrack(),
                                         Element(kVoid, {}), soundTrack}))),
       2},
      {"a track list after the first cluster, which the demuxer searches on for",
       Matroska(Joined({info, firstCluster, TrackList(20)})), kMost + 1},
      {"a movie's track list after its first cluster",
       Matroska(Joined({info, firstCluster, TrackList(1)})), 2},
      {"a track list in a second segment",
       Joined({EbmlHeader(), Element(kSegment, info), EbmlHeader(),
               Element(kSegment, Joined({TrackList(20), firstCluster}))}),
       kMost + 1},
      {"a track list past its segment's end",
       Joined({EbmlHeader(), Element(kSegment, info), TrackList(20), firstCluster}), kMost + 1},
      {"the first track list is all the demuxer names: a later one replaces its tracks",
       Matroska(Joined({TrackList(1), TrackList(20)})), 2},
      {"a track list after the clusters that the seek head names",
       Matroska(Joined(
           {SeekHeadTo(kTracks, after(Joined({seekHeadSize, cluster}))), cluster, TrackList(20)})),
       kMost + 1},
      {"a track list named by a seek head that another names",
       Matroska(Joined({chainedFirst, cluster, chainedSecond, TrackList(20)})), kMost + 1},
      {"named by a seek entry inside one passing its seek head's end",
       Matroska(Joined({overrunning(hidden), Element(kVoid, TrackList(20)), TrackList(1),
                        Element(kCluster, Bytes(3, 0))})),
       kMost + 1},
      {"a track list named by the seek head before it, counted once",
       Matroska(Joined({SeekHeadTo(kTracks, after(seekHeadSize)), TrackList(1)})), 2},
      {"a seek head naming what is not there",
       Matroska(Joined({SeekHeadTo(kTracks, 1000000), TrackList(1)})), 2},
      {"a segment and a cluster of sizes not known",
       Joined(
           {EbmlHeader(),
            Element(kSegment, Joined({TrackList(1), Element(kCluster, Bytes(3, 0), true)}), true)}),
       2},
      {"no EBML header", TrackList(20), 0},
  };
  ExpectCounts(MovieContainer::kMatroska, cases);
}

// Layouts that would have the demuxer read on and on, skip into an element, or recurse until it
// crashes are refused, whatever tracks they hold; and a track list the file ends within is one
// the demuxer never reads.
TEST(ContainerStreams, MatroskaLayoutsTheDemuxerCannotAffordAreRefused) {
  const Bytes info = Element(kInfo, {});
  Bytes cut = Matroska(TrackList(3));
  cut.resize(cut.size() - 10);
  const CountCase cases[] = {
      {"a track list of more children than any movie's",
       Matroska(Element(kTracks, Repeated(Element(kVoid, {}), 65))), kMost + 1},
      {"more elements before the first cluster than any movie's",
       Matroska(Joined({Repeated(Element(kVoid, {}), 65), TrackList(1)})), kMost + 1},
      {"a search past more clusters than any movie's for its track list",
       Matroska(Joined({info, Repeated(Element(kCluster, Bytes(3, 0)), 70), TrackList(1)})),
       kMost + 1},
      {"a seek head naming itself (the demuxer recurses until it crashes)",
       Matroska(Joined({SeekHeadTo(kSeekHead, 0), TrackList(1)})), kMost + 1},
      {"the same after the track list, before the first cluster",
       Matroska(Joined({TrackList(1),
                        SeekHeadTo(kSeekHead, static_cast<std::uint32_t>(TrackList(1).size())),
                        Element(kCluster, Bytes(3, 0))})),
       kMost + 1},
      {"a damaged element before the track list (the demuxer searches the file for a cluster)",
       Matroska(Joined({info, Bytes{0x00, 0x01, 0x02}, TrackList(1)})), kMost + 1},
      {"an element the demuxer would skip by the low 32 bits of its 4 GiB",
       Matroska(Joined({HeaderClaiming(kVoid, (std::uint64_t{1} << 32) - 9), TrackList(1)})),
       kMost + 1},
      {"a track list the file ends within", cut, 0},
      // Inside a track list the demuxer cuts a length to 32 bits: the entries after this one are
      // read as tracks too.
      {"a track entry of a length the demuxer cuts to 32 bits",
       Matroska(Element(kTracks,
                        Joined({VideoTrack(), HeaderClaiming(kTrackEntry, std::uint64_t{1} << 32),
                                Repeated(SoundTrack(2), 8)}))),
       kMost + 1},
  };
  ExpectCounts(MovieContainer::kMatroska, cases);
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
  ExpectCounts(MovieContainer::kMatroska, cases);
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
  // Two seek heads each naming the next one twice: the demuxer reads the last one 2^31 times.
  Bytes doubling;
  const std::size_t doublingHead = Element(kSeekHead, Repeated(SeekEntry(kSeekHead, 0), 2)).size();
  for (std::uint32_t i = 0; i < 32; ++i) {
    const auto next = static_cast<std::uint32_t>((i + 1) * doublingHead);
    doubling = Joined({doubling, Element(kSeekHead, Repeated(SeekEntry(kSeekHead, next), 2))});
  }
  const CountCase cases[] = {
      {"seek heads nested in each other, each naming all of them",
       Matroska(Joined({heads, entries, TrackList(1)})), kMost + 1},
      {"a seek head naming a track list where there is none, again and again",
       Matroska(Joined({Element(kSeekHead, astray), TrackList(1)})), kMost + 1},
      {"seek heads each naming the next twice", Matroska(Joined({doubling, TrackList(1)})),
       kMost + 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountedReads counted{c.file, c.file.size()};
    LargestAllocationWatch watch;
    EXPECT_EQ(CountContainerStreams(MovieContainer::kMatroska, ReadCounted, &counted, counted.size,
                                    kMost),
              c.streams);
    EXPECT_LT(counted.reads, 200u);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.PeakGrowth(), 2 * c.file.size());
    }
  }
}

// The seek heads a Matroska count followed are those the demuxer reads before its first cluster,
// wherever they stand; as the demuxer goes on it may meet others, and one of those that names a
// seek head is judged in what it pulls, before it reads it.
TEST(ContainerStreams, SeekHeadsTheCountDidNotFollowAreJudgedInWhatTheDemuxerReads) {
  const Bytes first = SeekHeadTo(kTracks, 0);
  const Bytes second = SeekHeadTo(kCues, 0);
  const Bytes movie =
      Matroska(Joined({first, TrackList(1), second, Element(kCluster, Bytes(3, 0))}));
  CountedReads counted{movie, movie.size()};
  std::vector<std::uint64_t> followed;
  ASSERT_EQ(CountContainerStreams(MovieContainer::kMatroska, ReadCounted, &counted, counted.size,
                                  kMost, &followed),
            2);
  const std::uint64_t segment =
      movie.size() - Joined({first, TrackList(1), second, Element(kCluster, Bytes(3, 0))}).size();
  EXPECT_EQ(followed,
            (std::vector<std::uint64_t>{segment, segment + first.size() + TrackList(1).size()}));

  const Bytes naming = SeekHeadTo(kSeekHead, 0);
  const Bytes read = Joined({Bytes(100, 0xEC), naming, Bytes(50, 0)});
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t offset;
    std::vector<std::uint64_t> followed;
    bool judged;
  };
  const Case cases[] = {
      {"a seek head naming a seek head", read, 5000, {}, true},
      {"the same, followed by the count", read, 5000, {5100}, false},
      {"the same at another offset than the count followed", read, 5000, {5000}, true},
      {"a seek head naming cues",
       Joined({Bytes(100, 0xEC), SeekHeadTo(kCues, 0)}),
       5000,
       {},
       false},
      {"a seek head the bytes hold in part",
       Bytes(read.begin(), read.begin() + 110),
       5000,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamesSeekHeadUnfollowed(c.followed, c.offset, c.bytes.data(), c.bytes.size()),
              c.judged);
  }
}

// Past its first cluster the demuxer steps over each element by its header and length cut to 32
// bits: one whose cut length is none it reads for ever, as it plays. What it pulls is judged by
// its walk from where it pulled, or from a cluster inside it, where a seek lands it.
TEST(ContainerStreams, AMatroskaElementTheDemuxerWouldStepOverForEverIsJudgedInWhatItPulls) {
  const Bytes cluster = Cluster(0, SimpleBlock(1, true, Bytes(40, 0x2A)));
  const Bytes forEver = HeaderClaiming(kVoid, (std::uint64_t{1} << 32) - 9);
  const Bytes fourByteId = HeaderClaiming(kCues, (std::uint64_t{1} << 33) - 12);
  const Bytes shortSize = {0xEC, 0x08, 0xFF, 0xFF, 0xFF, 0xFA};
  struct Case {
    const char* name;
    Bytes bytes;
    bool judged;
  };
  const Case cases[] = {
      {"clusters alone", Joined({cluster, cluster}), false},
      {"after a cluster, an element of 4 GiB to the byte", Joined({cluster, forEver}), true},
      {"inside a cluster", Element(kCluster, Joined({cluster, forEver, cluster})), true},
      {"of 8 GiB, its identifier four bytes long", Joined({cluster, fourByteId}), true},
      {"its length in five bytes", Joined({cluster, shortSize}), true},
      {"one byte longer (the demuxer moves on by a byte)",
       Joined({cluster, HeaderClaiming(kVoid, (std::uint64_t{1} << 32) - 8)}), false},
      {"of a length not known", Joined({cluster, Element(kVoid, {}, true)}), false},
      {"inside a frame, where the demuxer does not look",
       Joined({Cluster(0, SimpleBlock(1, true, forEver)), cluster}), false},
      {"after a cluster among bytes that are no element", Joined({Bytes(7, 0), cluster, forEver}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeadsToEndlessSkip(c.bytes.data(), c.bytes.size()), c.judged);
  }
}

// A Matroska movie is read as far as its track list, however long the clusters after it, and Ogg
// pages inside it are no streams of its.
TEST(ContainerStreams, AMatroskaMovieIsReadAsFarAsItsTrackListOnly) {
  const Bytes opus = OggPage(50, 0, 2, OpusHead());
  const Bytes movie =
      Matroska(Joined({TrackList(1), Repeated(Cluster(0, SimpleBlock(2, true, opus)), 100000)}));
  CountedReads counted{movie, movie.size()};
  ASSERT_GT(counted.size, 8u << 20);
  EXPECT_EQ(
      CountContainerStreams(MovieContainer::kMatroska, ReadCounted, &counted, counted.size, kMost),
      2);
  EXPECT_LT(counted.reads, 20u);
}

// A data page of each stream of a link, saying how far it has come.
Bytes OggData(std::uint32_t firstSerial, int streams) {
  Bytes out;
  for (int i = 0; i < streams; ++i)
    out = Joined(
        {out, OggPage(firstSerial + static_cast<std::uint32_t>(i), 1, 0, Bytes(30, 7), 100)});
  return out;
}

// A link of a Theora stream and `opusStreams` Opus streams, serials from `firstSerial`, and a data
// page of each.
Bytes OggLink(std::uint32_t firstSerial, int opusStreams) {
  Bytes out = OggPage(firstSerial, 0, 2, TheoraIdentification());
  for (int i = 0; i < opusStreams; ++i)
    out = Joined({out, OggPage(firstSerial + 1 + static_cast<std::uint32_t>(i), 0, 2, OpusHead())});
  return Joined({out, OggData(firstSerial, opusStreams + 1)});
}

// `count` links of a Theora and an Opus stream each.
Bytes OggLinks(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i)
    out = Joined({out, OggLink(10 * static_cast<std::uint32_t>(i) + 1, 1)});
  return out;
}

// A capture pattern whose page, by its lacing, runs 200 bytes on for each of its `segments`
// (4,000 bytes, or at the most 51,000): past the end of the file when little follows.
Bytes PageClaimingFarOn(std::uint8_t segments = 20) {
  Bytes header = {'O', 'g', 'g', 'S', 0, 2};
  header.resize(26, 0);
  header.push_back(segments);
  header.insert(header.end(), segments, 200);
  return header;
}

TEST(ContainerStreams, OggPagesThatBeginStreamsAreCountedAtTheStartOfEachLink) {
  const Bytes opus = OggPage(50, 0, 2, OpusHead());
  const Bytes skeleton = OggPage(7, 0, 2, {'f', 'i', 's', 'h', 'e', 'a', 'd', 0, 3, 0});
  const Bytes cut = OggPage(11, 2, 0, Bytes(100, 7), 200);
  const CountCase cases[] = {
      {"a movie: a Theora and an Opus stream, and a page of data",
       Joined({OggBeginnings(1), OggPage(1, 1, 0, Bytes(30, 7))}), 2},
      {"the demuxer's few streams", OggBeginnings(kMost - 1), kMost},
      {"one past them stops the count", OggBeginnings(kMost), kMost + 1},
      {"a thousand streams", OggBeginnings(1000), kMost + 1},
      {"a page after bytes a reader skips", Joined({OggBeginnings(0), Bytes(100, 0x55), opus}), 2},
      {"pages of data only", OggPage(1, 1, 0, Bytes(30, 7)), 0},
      // The demuxer holds one link's streams at a time.
      {"two links of two streams each", Joined({OggLink(1, 1), OggLink(10, 1)}), 2},
      {"five links of two streams each", OggLinks(5), 2},
      {"links of as many streams as a movie holds",
       Joined({OggLink(1, kMost - 1), OggLink(20, kMost - 1), OggLink(40, kMost - 1)}), kMost},
      {"a second link beginning many streams", Joined({OggLink(1, 1), OggLink(10, 20)}), kMost + 1},
      {"a third link beginning one stream too many",
       Joined({OggLink(1, 1), OggLink(10, 2), OggLink(20, kMost)}), kMost + 1},
      // It makes every link's streams as it starts.
      {"links of as many streams in all as the demuxer may make", OggLinks(kChainedStreamsMax / 2),
       2},
      {"a link more", OggLinks(kChainedStreamsMax / 2 + 1), kMost + 1},
      {"a link's stream begun again in a later link",
       Joined({OggLink(1, 1), OggLink(10, 1), OggLink(10, 0)}), kMost + 1},
      // The demuxer takes a file whose last page is of the first link for one link.
      {"a last link beginning a stream of the first",
       Joined({OggLink(1, 1), OggLink(10, 1), OggLink(1, 0)}), 2},
      // The demuxer waits for the rest of that page, to the end of the file: the last page it
      // finds is of the first link.
      {"a second link inside a page claiming to run past the end",
       Joined({OggLink(1, 1), PageClaimingFarOn(), OggLink(10, 20)}), 2},
      // The search by halves finds the link the sequential reading waits over; a file cut short
      // in its last page hides nothing.
      {"a link under a last page claiming to run past the end",
       Joined({OggLink(1, 1), OggLink(10, 1), PageClaimingFarOn(255), Bytes(20000, 0x55),
               OggLink(20, 20)}),
       kMost + 1},
      {"a chained file cut short in its last page",
       Joined({OggLink(1, 1), OggLink(10, 1), Bytes(cut.begin(), cut.begin() + 60)}), 2},
      {"a stream of the first link begun again among the second's beginnings",
       Joined({OggLink(1, 1), OggPage(10, 0, 2, TheoraIdentification()),
               OggPage(1, 0, 2, TheoraIdentification()), OggData(10, 1), OggLink(20, 1)}),
       kMost + 1},
      {"pages hidden inside a page of a stream no link began",
       Joined({OggLink(1, 0), OggPage(9, 0, 0, Joined({opus, OggPage(51, 0, 2, OpusHead())}))}),
       kMost + 1},
      // Back from the end the demuxer looks for how far a link has come, and would look for ever.
      {"a link whose pages say nothing of how far it has come",
       Joined({OggPage(1, 0, 2, TheoraIdentification(), -1), OggPage(1, 1, 0, Bytes(30, 7), -1)}),
       kMost + 1},
      {"a link of a skeleton alone", Joined({skeleton, OggPage(7, 1, 0, Bytes(30, 7))}), kMost + 1},
      // Back from the last link's end the demuxer reads from the start, and a page claiming to
      // run past the first chunk, over that link, ends each reading before it: it looks for ever.
      {"a last link inside a page claiming past the first chunk",
       Joined({OggLink(1, 1), PageClaimingFarOn(42), Bytes(7000, 0x55), OggLink(10, 1),
               Bytes(2000, 0x55)}),
       kMost + 1},
  };
  ExpectCounts(MovieContainer::kOgg, cases);
  // A page is seen wherever it falls, past the first chunk read too.
  for (std::size_t at = 65530; at <= 65540; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(Count(MovieContainer::kOgg, Joined({Bytes(at, 0x55), opus})), 1);
  }
}

// The count reads an Ogg movie's first pages and its last, not the whole file: a 1 GiB file of
// a movie's first pages and then nothing (a sparse file), which would have the demuxer look back
// through all of it for its last page, is refused after a few megabytes; a long movie is read at
// its start and its end.
TEST(ContainerStreams, AnOggFileIsReadAtItsStartAndItsEndOnly) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  CountedReads sparse{OggLink(1, 1), kGiB};
  EXPECT_EQ(CountContainerStreams(MovieContainer::kOgg, ReadCounted, &sparse, sparse.size, kMost),
            kMost + 1);
  EXPECT_LT(sparse.bytes, std::uint64_t{8} << 20);

  Bytes movie = OggLink(1, 1);
  for (std::uint32_t page = 2; movie.size() < (std::size_t{16} << 20); ++page) {
    const Bytes data = OggPage(1, page, 0, Bytes(250, 9), page);
    movie.insert(movie.end(), data.begin(), data.end());
  }
  CountedReads counted{movie, movie.size()};
  EXPECT_EQ(CountContainerStreams(MovieContainer::kOgg, ReadCounted, &counted, counted.size, kMost),
            2);
  EXPECT_LT(counted.bytes, std::uint64_t{1} << 20);
}

// libogg checks the checksum of the page every capture pattern claims before it passes over the
// pattern: bytes of nothing but patterns have it check kilobytes for every four bytes, and the
// demuxer looks back through them for the last page. The count gives up after little of them.
TEST(ContainerStreams, AnOggFileEndingInCapturePatternsIsRefusedAfterLittleOfThem) {
  const std::string patterns = "OggS";
  const Bytes file =
      Joined({OggLink(1, 1), Repeated(Bytes(patterns.begin(), patterns.end()), 1 << 18)});
  CountedReads counted{file, file.size()};
  EXPECT_EQ(CountContainerStreams(MovieContainer::kOgg, ReadCounted, &counted, counted.size, kMost),
            kMost + 1);
  EXPECT_LT(counted.bytes, std::uint64_t{256} << 10);
}

TEST(ContainerStreams, QuickTimeTracksAreCountedInTheFirstMovieHeader) {
  const Bytes mdat = Box("mdat", Bytes(1000, 0));
  // An 'mdat' whose 64-bit size says it runs to the movie header after it.
  Bytes longMdat = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0x03, 0xF8};
  longMdat.resize(1016, 0);
  Bytes cutHeader = Joined({FileTypeBox(), MovieHeader(2)});
  cutHeader.resize(cutHeader.size() - 20);
  // A header whose last box, a free one, the file ends within: the demuxer fills its body.
  Bytes freeAtTheEnd =
      Joined({FileTypeBox(), Box("moov", Joined({Box("mvhd", Bytes(100, 0)), Box("trak", {}),
                                                 Box("trak", {}), Box("free", Bytes(40, 0))}))});
  freeAtTheEnd.resize(freeAtTheEnd.size() - 40);
  const CountCase cases[] = {
      {"a movie of two tracks", Joined({FileTypeBox(), MovieHeader(2), mdat}), 2},
      {"as many as a movie may have", Joined({FileTypeBox(), MovieHeader(kMost), mdat}), kMost},
      {"one more", Joined({FileTypeBox(), MovieHeader(kMost + 1), mdat}), kMost + 1},
      {"a thousand", Joined({FileTypeBox(), MovieHeader(1000), mdat}), kMost + 1},
      {"the header after the media data", Joined({FileTypeBox(), mdat, MovieHeader(20)}),
       kMost + 1},
      {"after media data of a 64-bit size", Joined({FileTypeBox(), longMdat, MovieHeader(20)}),
       kMost + 1},
      {"a second header is not read", Joined({FileTypeBox(), MovieHeader(1), MovieHeader(20)}), 1},
      {"tracks among other boxes of the header",
       Joined({FileTypeBox(), Box("moov", Joined({Box("udta", Bytes(20, 0)), Box("trak", {}),
                                                  Box("free", {}), Box("trak", {})}))}),
       2},
      {"a header the file ends within", cutHeader, 0},
      {"a header ending in a free box the file ends within", freeAtTheEnd, 2},
      {"no header", Joined({FileTypeBox(), mdat}), 0},
      // The demuxer inflates a compressed header to whatever it claims.
      {"a compressed header", Joined({FileTypeBox(), Box("moov", Box("cmov", Bytes(40, 0)))}),
       kMost + 1},
      // Before any header the demuxer reads the same fragment again and again.
      {"a fragment before the header", Joined({FileTypeBox(), Box("moof", {}), MovieHeader(1)}),
       kMost + 1},
      {"more boxes than any movie's", Joined({Repeated(Box("free", {}), 70), MovieHeader(1)}),
       kMost + 1},
      {"a header of more boxes than any movie's", Box("moov", Repeated(Box("udta", {}), 70)),
       kMost + 1},
  };
  ExpectCounts(MovieContainer::kQuickTime, cases);
}

// A big-endian 32-bit field.
Bytes Big32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A track of `handler` (vide, soun) in `format` whose sample tables claim `samples` of
// `sampleSize` bytes (0: each its own, in a table of that many sizes) in `chunks` chunks (a count
// alone), its description stating `channels` and `bits` a sample where a sound's does.
Bytes SampledTrack(const char (&handler)[5], const char (&format)[5], std::uint32_t sampleSize,
                   std::uint32_t samples, std::uint32_t chunks, std::uint8_t channels = 2,
                   std::uint8_t bits = 16) {
  // A sound description's channels and bits a sample, 16 bytes into it: 2 and 16.
  Bytes description(28, 0);
  description[17] = channels;
  description[19] = bits;
  const Bytes sizes = Joined({Big32(0), Big32(sampleSize), Big32(samples),
                              sampleSize == 0 ? Bytes(4 * std::size_t{samples}, 0) : Bytes{}});
  const Bytes table =
      Box("stbl", Joined({Box("stsd", Joined({Big32(0), Big32(1), Box(format, description)})),
                          Box("stts", Joined({Big32(0), Big32(1), Big32(samples), Big32(1)})),
                          Box("stsc", Joined({Big32(0), Big32(1), Big32(1), Big32(1), Big32(1)})),
                          Box("stsz", sizes), Box("stco", Joined({Big32(0), Big32(chunks)}))}));
  const Bytes hdlr = Joined({Big32(0), Big32(0), Bytes(handler, handler + 4), Bytes(12, 0)});
  return Box("trak", Joined({Box("tkhd", Bytes(84, 0)),
                             Box("mdia", Joined({Box("mdhd", Bytes(24, 0)), Box("hdlr", hdlr),
                                                 Box("minf", table)}))}));
}

// qtdemux makes an entry of 32 bytes for each sample its tables claim, as it reads the movie
// header: a track whose samples are all one size claims them in a field alone, and so do the
// chunks of uncompressed sound, which it takes for samples. A movie whose tracks claim more
// than a million together is refused; a genuine one's few thousand, and uncompressed sound's
// millions of samples in few chunks, are not.
TEST(ContainerStreams, QuickTimeSampleTablesClaimingMoreThanTheBoundRefuseTheCount) {
  const auto movie = [](const Bytes& tracks) {
    return Joined({FileTypeBox(), Box("moov", Joined({Box("mvhd", Bytes(100, 0)), tracks})),
                   Box("mdat", Bytes(100, 0))});
  };
  const Bytes video = SampledTrack("vide", "VP80", 0, 9000, 300);
  const std::uint32_t million = 1 << 20;
  const CountCase cases[] = {
      {"five minutes of video and three of 48 kHz sound",
       movie(Joined({video, SampledTrack("soun", "sowt", 4, 180 * 48000, 180)})), 2},
      {"video claiming a million and one samples of one size",
       movie(SampledTrack("vide", "VP80", 100, million + 1, 1)), kMost + 1},
      {"AAC sound, the same", movie(SampledTrack("soun", "mp4a", 100, million + 1, 1)), kMost + 1},
      {"uncompressed sound claiming a million and one chunks",
       movie(SampledTrack("soun", "sowt", 4, 1, million + 1)), kMost + 1},
      {"eight tracks of 140,000 samples each",
       movie(Repeated(SampledTrack("vide", "VP80", 100, 140000, 1), 8)), kMost + 1},
      {"eight tracks of 130,000 samples each",
       movie(Repeated(SampledTrack("vide", "VP80", 100, 130000, 1), 8)), 8},
      // qtdemux divides by a sound's channels and bits as it sets its track up.
      {"sound of no channels", movie(SampledTrack("soun", "sowt", 4, 100, 1, 0, 16)), kMost + 1},
      {"sound of no bits", movie(SampledTrack("soun", "sowt", 4, 100, 1, 2, 0)), kMost + 1},
      {"video whose description holds zeros there",
       movie(SampledTrack("vide", "VP80", 100, 100, 1, 0, 0)), 1},
      {"a track of more boxes than any movie's on the way to its tables",
       movie(Box("trak", Joined({Repeated(Box("udta", {}), 70), Box("mdia", {})}))), kMost + 1},
  };
  ExpectCounts(MovieContainer::kQuickTime, cases);
}

// A fragment of one track fragment per run list: runs with no fields for each sample, each
// claiming its count in four bytes.
Bytes Fragment(std::initializer_list<std::vector<std::uint32_t>> tracks, const Bytes& more = {}) {
  Bytes children = Box("mfhd", Joined({Big32(0), Big32(1)}));
  std::uint32_t track = 0;
  for (const std::vector<std::uint32_t>& runs : tracks) {
    Bytes traf = Box("tfhd", Joined({Big32(0), Big32(++track)}));
    for (const std::uint32_t samples : runs)
      traf = Joined({traf, Box("trun", Joined({Big32(1), Big32(samples), Big32(0)}))});
    children = Joined({children, Box("traf", traf)});
  }
  return Box("moof", Joined({children, more}));
}

// qtdemux reads the fragments of a fragmented movie as it plays, and adds an entry of 32 bytes
// for each sample of their runs to those it holds, until a seek, after which it reads again from
// the fragment sought. What it pulls is judged before it reads it: a movie header or fragment
// taking the samples of the header and of each fragment, counted once, past a million is
// refused, and so is a fragment it cannot afford to read. Each case pulls its fragments in turn
// from a fresh tally, at offsets a thousand bytes apart; the last pull alone is refused.
TEST(ContainerStreams, QuickTimeFragmentsAreJudgedInWhatTheDemuxerPulls) {
  const std::uint32_t million = 1 << 20;
  const Bytes header =
      Box("moov", Joined({Box("mvhd", Bytes(100, 0)), SampledTrack("vide", "VP80", 100, 1000, 1)}));
  const Bytes second = Fragment({{30}, {40, 7}});
  Bytes headerPull = Fragment({{million + 1}});
  headerPull.resize(16);
  Bytes saizFlagged = Joined({Big32(1), Big32(0), Big32(0), Bytes{0}, Big32(million + 1)});
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, Bytes>> pulls;  // at the last, refused when `refused`
    bool refused;
  };
  std::vector<std::pair<std::uint64_t, Bytes>> genuine = {{0, header}};
  for (std::uint64_t i = 1; i <= 200; ++i) genuine.push_back({i * 1000, second});
  // Seeking back, the demuxer reads them all again.
  for (std::uint64_t i = 1; i <= 200; ++i) genuine.push_back({i * 1000, second});
  std::vector<std::pair<std::uint64_t, Bytes>> again = {{1000, Fragment({{million / 2}})},
                                                        {2000, Fragment({{million / 2 - 1000}})}};
  for (int i = 0; i < 20; ++i) again.push_back(again[static_cast<std::size_t>(i % 2)]);
  const Case cases[] = {
      {"a header and 200 fragments, read twice", genuine, false},
      {"a fragment's header, read to learn its size", {{1000, headerPull}}, false},
      {"fragments within the bound, read again and again after seeks", again, false},
      {"a run claiming a million and one samples", {{1000, Fragment({{million + 1}})}}, true},
      {"runs of two tracks together", {{1000, Fragment({{million / 2}, {million / 2, 1}})}}, true},
      {"fragments together",
       {{1000, Fragment({{million / 2}})},
        {3000, Fragment({{million / 2}})},
        {2000, Fragment({{1}})}},
       true},
      {"a header and a fragment together",
       {{0, header}, {1000, Fragment({{million - 999}})}},
       true},
      {"a header claiming more than the bound",
       {{0, Box("moov", SampledTrack("vide", "VP80", 100, million + 1, 1))}},
       true},
      {"a fragment of more than 4 MiB",
       {{1000, Fragment({{1}}, Box("free", Bytes(std::size_t{4} << 20, 0)))}},
       true},
      {"a fragment of more boxes than any movie's",
       {{1000, Fragment({{1}}, Repeated(Box("pssh", Bytes(24, 0)), 70))}},
       true},
      {"information sizes for a million and one samples",
       {{1000,
         Box("moof", Box("traf", Box("saiz", Joined({Big32(0), Bytes{1}, Big32(million + 1)}))))}},
       true},
      {"the same, with their type",
       {{1000, Box("moof", Box("traf", Box("saiz", saizFlagged)))}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuickTimeIndexTally tally;
    for (std::size_t i = 0; i < c.pulls.size(); ++i) {
      const auto& [offset, bytes] = c.pulls[i];
      EXPECT_EQ(QuickTimePullAffordable(&tally, offset, bytes.data(), bytes.size()),
                !(c.refused && i + 1 == c.pulls.size()))
          << "pull " << i;
    }
  }
}

// At the first fragment qtdemux reads the random access table the file's last box locates, whole,
// and makes a node of each box in it and an entry of each of its entries.
TEST(ContainerStreams, AQuickTimeRandomAccessTableOfMoreThan4MiBRefusesTheCount) {
  const auto movie = [](std::uint32_t tableBytes) {
    return Joined({FileTypeBox(), MovieHeader(1), Fragment({{10}}),
                   Box("mdat", Bytes(std::size_t{5} << 20, 0)),
                   Box("mfro", Joined({Big32(0), Big32(tableBytes)}))});
  };
  const CountCase cases[] = {
      {"a table of 1 KiB", movie(1024), 1},
      {"a table of 4 MiB", movie(4 << 20), 1},
      {"a table of 4 MiB and a byte", movie((4 << 20) + 1), kMost + 1},
      {"a table larger than the file, which the demuxer does not read", movie(64 << 20), 1},
  };
  ExpectCounts(MovieContainer::kQuickTime, cases);
}

TEST(ContainerStreams, AviStreamListsAreCountedInTheHeaderList) {
  const Bytes movi = List("movi", {});
  const CountCase cases[] = {
      {"a movie of two streams", Avi(Joined({AviHeaderList(2), movi})), 2},
      {"as many as a movie may have", Avi(Joined({AviHeaderList(kMost), movi})), kMost},
      {"one more", Avi(Joined({AviHeaderList(kMost + 1), movi})), kMost + 1},
      {"a thousand", Avi(Joined({AviHeaderList(1000), movi})), kMost + 1},
      {"after junk and another list",
       Avi(Joined({Chunk("JUNK", Bytes(7, 0)), List("INFO", {}), AviHeaderList(20), movi})),
       kMost + 1},
      {"a header list not opening with the main header",
       Avi(List("hdrl", List("strl", Chunk("strh", Bytes(56, 0))))), 0},
      {"more chunks before the header list than any movie's",
       Avi(Joined({Repeated(Chunk("JUNK", {}), 70), AviHeaderList(1)})), kMost + 1},
      {"not RIFF", AviHeaderList(20), 0},
  };
  ExpectCounts(MovieContainer::kAvi, cases);
}

Bytes Little32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// An AVI of one stream whose super index claims `claimed` entries and holds one for each of
// `named` (0: the index chunk after the header list), and that index chunk, of `indexBytes`.
Bytes AviWithSuperIndex(std::uint32_t claimed, int named, std::size_t indexBytes) {
  const auto headerList = [&](std::uint32_t at) {
    Bytes index =
        Joined({Bytes{4, 0, 0, 0}, Little32(claimed), Bytes{'0', '0', 'd', 'c'}, Bytes(12, 0)});
    for (int i = 0; i < named; ++i)
      index = Joined({index, Little32(at), Little32(0), Little32(0), Little32(0)});
    return List(
        "hdrl",
        Joined({Chunk("avih", Bytes(56, 0)),
                List("strl", Joined({Chunk("strh", Bytes(56, 0)), Chunk("strf", Bytes(40, 0)),
                                     Chunk("indx", index)}))}));
  };
  const auto at = static_cast<std::uint32_t>(12 + headerList(0).size());
  return Avi(Joined({headerList(at), Chunk("ix00", Bytes(indexBytes, 0)), List("movi", {})}));
}

// avidemux makes room for as many super index entries as the index claims, and reads the index
// chunk each names whole, as often as they name it, into its own index: a super index that claims
// more than it holds, or leads it to read more than 16 MiB of index chunks, refuses the count.
TEST(ContainerStreams, AnAviSuperIndexTheDemuxerCannotAffordRefusesTheCount) {
  const CountCase cases[] = {
      {"one entry naming an index chunk", AviWithSuperIndex(1, 1, 1024), 1},
      {"a hundred million entries claimed, one held", AviWithSuperIndex(100000000, 1, 1024),
       kMost + 1},
      {"twenty entries naming the same index chunk of a megabyte",
       AviWithSuperIndex(20, 20, 1 << 20), kMost + 1},
      {"more entries than any file's", AviWithSuperIndex(257, 257, 16), kMost + 1},
  };
  ExpectCounts(MovieContainer::kAvi, cases);
}

// Between the header list and the movie list avidemux steps over each chunk by its header and its
// length made even, reckoned in 32 bits: a length of 4 GiB less the header would hold it in place
// for ever, and so refuses the count, as do more chunks than it may step over.
TEST(ContainerStreams, AnAviChunkTheDemuxerWouldStepOverForEverRefusesTheCount) {
  const Bytes movi = List("movi", Chunk("00dc", Bytes(16, 0)));
  const auto stuck = [&](std::uint32_t length) {
    return Avi(Joined({AviHeaderList(1), Bytes{'J', 'U', 'N', 'K'}, Little32(length), movi}));
  };
  const CountCase cases[] = {
      {"junk and notes before the movie list",
       Avi(Joined({AviHeaderList(2), Chunk("JUNK", Bytes(5, 0)), List("INFO", Bytes(8, 0)), movi})),
       2},
      {"no movie list", Avi(AviHeaderList(1)), 1},
      {"a length of 4 GiB less the header", stuck(0xFFFFFFF8), kMost + 1},
      {"one less, made even", stuck(0xFFFFFFF7), kMost + 1},
      {"a length that wraps to a step of two", stuck(0xFFFFFFFA), 1},
      {"more chunks than it steps over",
       Avi(Joined({AviHeaderList(1), Repeated(Chunk("JUNK", {}), 70), movi})), kMost + 1},
  };
  ExpectCounts(MovieContainer::kAvi, cases);
}

TEST(ContainerStreams, AFileIsCountedFromTheDiskAndOneThatIsNotThereIsNot) {
  TempFolder folder;
  const std::string path = folder.string() + "/many.ogg";
  const Bytes many = OggBeginnings(100);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(many.data()), static_cast<std::streamsize>(many.size()));
  EXPECT_EQ(CountContainerStreamsInFile(path.c_str(), MovieContainer::kOgg, kMost), kMost + 1);
  EXPECT_EQ(CountContainerStreamsInFile((folder.string() + "/none.ogg").c_str(),
                                        MovieContainer::kOgg, kMost),
            -1);
}

}  // namespace
