// The streams a movie file's container names, counted from its own bytes before a demuxer reads
// them: a demuxer makes each stream's state as it finds it, kilobytes for a stream that a few dozen
// bytes name, and takes longer with each stream it holds. Ogg names a stream by the page that
// begins it; Matroska and WebM by an entry of the segment's track list. A Matroska track whose
// frames the demuxer would inflate is refused as well. Plain bytes in, no GStreamer, so each count
// can be shown on bytes made by hand.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to `size` bytes at `offset` of a file; the bytes read.
using ContainerReadAt = std::size_t (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                                        std::size_t size);

// Every page that begins an Ogg stream, wherever in the file a page may stand (the file is read
// once, whole), and every entry of the track lists a Matroska segment holds before its first
// cluster or names in its seek heads; counted no further than one past `most`. A segment laid out
// as no movie is (more top-level elements before its first cluster, track lists, seek heads,
// entries of seek heads naming either, or children of a track list than kMatroskaElementsMax, or
// seek heads of more than 256 KiB together) counts as one past `most` too, so that the count reads
// little of a file however it is made; and so does a track entry whose frames or codec data the
// demuxer would inflate (compressed with zlib, bzip2 or LZO, or with more than 64 header bytes
// stripped from each frame), which a demuxer would make into a thousand times what the file holds.
int CountNamedStreams(ContainerReadAt read, void* context, std::uint64_t fileSize, int most);
constexpr int kMatroskaElementsMax = 64;
// The same for the file at `path`; -1 when it cannot be read.
int CountNamedStreamsInFile(const char* path, int most);
