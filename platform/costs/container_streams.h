// The streams a movie file's container names, counted from its own bytes before a demuxer reads
// them: a demuxer makes each stream's state as it finds it, kilobytes for a stream that a few dozen
// bytes name, and takes longer with each stream it holds. Each container is read the way the one
// demuxer that GStreamer plugs for it reads it as it starts (in pull mode, from the file), as far
// as that demuxer reads before it names its streams and no further, so that every stream it could
// name is counted; where that demuxer would read more than a count can afford, or on and on, the
// file is refused instead. Plain bytes in, no GStreamer, so each count can be shown on bytes made
// by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads up to `size` bytes at `offset` of a file; the bytes read.
using ContainerReadAt = std::size_t (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                                        std::size_t size);

// The containers whose streams can be counted, each read by its own demuxer: matroskademux,
// oggdemux, qtdemux and avidemux.
enum class MovieContainer { kMatroska, kOgg, kQuickTime, kAvi };

// The streams the container's demuxer would name in the file, counted no further than one past
// `most`. A file that would have its demuxer read on and on, read what the count cannot afford,
// recurse without end or inflate what it holds counts as one past `most` too:
// - Matroska: every element is read as matroskademux reads it, across segments and past a
//   segment's end, up to its first cluster: the first track list it reads on the way is all the
//   tracks it ever names. Seek heads are followed as it follows them and, at a first cluster with
//   no track list before it, the count searches on past the clusters as it does. More than
//   kContainerElementsMax elements on the way (or in the search, in a track list, on the way to a
//   track's compression), seek entries followed more than kContainerElementsMax times in all (a
//   seek head naming itself has the demuxer recurse until it crashes), more than 256 KiB of seek
//   heads or 64 MiB of what they lead to, a damaged element (the demuxer would search the rest of
//   the file), an element it would skip by a size it cuts to 32 bits, and a track whose frames or
//   codec data the demuxer would inflate (zlib, bzip2, LZO, or more than 64 header bytes stripped
//   before each frame) refuse the file.
// - Ogg: the pages that begin streams at the start of each link that oggdemux finds: the first
//   link, and where the last page is not of the first link, every link of the file, which is read
//   whole to show that the demuxer's search finds exactly those (no more than 64 MiB, every page of
//   a link of its own streams, no stream in two links, no page hidden inside another). A chained
//   file names the streams of its largest link: the demuxer holds one link's streams at a time,
//   letting the last link's go as it names the next's; but it makes every link's streams as it
//   starts, and more than kChainedStreamsMax over all the links refuse the file. The last
//   page and, back from each link's end, a page of the link's timed streams (where the demuxer
//   reads the link's duration) must be found within a few hundred kilobytes of reading as the
//   demuxer reads, and within 16 MiB of checksums that libogg checks for capture patterns that
//   begin no page: past that it would read on and on, or for ever.
// - QuickTime and MP4: the tracks of the first movie header among the file's top-level boxes, of
//   which there may be kContainerElementsMax (and as many boxes in the header); a compressed header
//   (inflated by the demuxer to whatever it claims) and fragments before any header refuse it, and
//   so does a random access table of more than 4 MiB that the file ends in, which the demuxer
//   reads at the first fragment.
// - AVI: the stream lists of the first header list, among kContainerElementsMax chunks before it
//   and as many in it.
//   The seek heads the count followed, at their offsets in the file, go to `followed` when given.
int CountContainerStreams(MovieContainer container, ContainerReadAt read, void* context,
                          std::uint64_t fileSize, int most,
                          std::vector<std::uint64_t>* followed = nullptr);
constexpr int kContainerElementsMax = 64;
// The streams of all the links of a chained Ogg file together, each of which the demuxer makes as
// it starts (some 30 KiB of state apiece, whichever link it plays).
constexpr int kChainedStreamsMax = 64;
// The same for the file at `path`; -1 when it cannot be read.
int CountContainerStreamsInFile(const char* path, MovieContainer container, int most,
                                std::vector<std::uint64_t>* followed = nullptr);

// True when `size` bytes read at `offset` of a Matroska file hold a seek head that names a seek
// head and is none of those its count followed. The demuxer follows a seek head's entries
// wherever it meets one, as it plays too, and one naming itself has it recurse until it crashes:
// what it reads as it plays is judged so before it reads it.
bool NamesSeekHeadUnfollowed(const std::vector<std::uint64_t>& followed, std::uint64_t offset,
                             const std::uint8_t* bytes, std::size_t size);

// True when `size` bytes the Matroska demuxer pulls, from the start of an element or with a
// cluster inside them where a seek may land it, lead its walk from element to element to one
// whose length, cut to 32 bits as it steps over it, is none: it would read that element for
// ever. Such an element may stand anywhere in the file, as it plays too: what it pulls is judged
// so before it reads it.
bool LeadsToEndlessSkip(const std::uint8_t* bytes, std::size_t size);

// What qtdemux has indexed of a QuickTime file as it reads it: an entry of 32 bytes for each sample
// of the movie header's tables, and of the track runs of each fragment it reads as it plays.
// Playing, it keeps the entries of every fragment it read until a seek, after which it reads again
// from the fragment sought; so the samples of each fragment are counted once, at their offset.
struct QuickTimeIndexTally {
  bool header = false;
  std::uint64_t samples = 0;
  std::vector<std::uint64_t> fragments;  // the offsets of those counted, in order
};

// True when `size` bytes qtdemux pulls at `offset` may be read: false when they hold a movie header
// or a fragment that takes the samples indexed in `tally` past the bound of the count, a fragment
// of more than 4 MiB or more than kContainerElementsMax boxes, or one with sample information
// sizes claimed for more samples than that bound. A fragment's run with no fields for each sample
// claims any number of samples in four bytes, and where fragments begin the count has stopped: what
// the demuxer pulls is judged so before it reads it, whether it prerolls or plays.
bool QuickTimePullAffordable(QuickTimeIndexTally* tally, std::uint64_t offset,
                             const std::uint8_t* bytes, std::size_t size);
