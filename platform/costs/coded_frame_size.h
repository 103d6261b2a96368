// The frame a video decoder (libvpx's VP8 and VP9, libtheora) will make, read from its coded
// stream's own headers before the decoder sees them and held to the movie bounds of
// movie_frame_bound.h: a container may name one picture size and the stream another, and the
// decoder sizes its frames from the stream. Plain bytes in, no GStreamer, so each reader can be
// shown on bytes made by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/costs/movie_frame_bound.h"

enum class CodedFrameVerdict {
  kFits,        // every frame the bytes size is within the movie bounds (or they size none)
  kTooLarge,    // they size a frame past kMovieFramePixelsMax or kMovieFrameBytesMax
  kUnreadable,  // a header cut short or damaged: what its decoder would make cannot be known
};

// Bytes of a frame of planes: luma at full size, two chroma planes each divided by 2 along the
// axes whose subsampling flag is set, every sample `sampleBytes` wide.
long long PlanarFrameBytes(long long width, long long height, int sampleBytes, int subsamplingX,
                           int subsamplingY);
// kFits when a width x height frame of `bytes` is within both movie bounds; an empty frame counts
// as unreadable.
CodedFrameVerdict JudgeFrame(long long width, long long height, long long bytes);

// One VP8 frame: a key frame gives the size (14 bits each after the start code), decoded as
// 8-bit 4:2:0; other frames keep the size of the last key frame.
CodedFrameVerdict CheckVp8Frame(std::span<const std::uint8_t> frame);

// What a VP9 stream's last key or intra-only frame set, which the frames after it keep.
struct Vp9StreamFormat {
  int bitDepth = 8;
  int subsamplingX = 1, subsamplingY = 1;
};

// The index libvpx reads at the end of a VP9 packet to split it into frames. A packet without one
// is decoded frame after frame from where the last one's data ended, which only decoding can
// tell, so the source gives such a packet an index of one frame: the bytes returned by
// Vp9SingleFrameIndex, appended.
bool HasVp9FrameIndex(std::span<const std::uint8_t> packet);
constexpr std::size_t kVp9SingleFrameIndexBytes = 6;
void Vp9SingleFrameIndex(std::uint32_t frameBytes,
                         std::uint8_t (&index)[kVp9SingleFrameIndexBytes]);

// Every frame of a VP9 packet that has a frame index: key and intra-only frames give their size,
// bit depth and subsampling; an inter frame may give its size or take a reference's (already
// judged). `format` carries what key and intra-only frames set from packet to packet.
CodedFrameVerdict CheckVp9Packet(std::span<const std::uint8_t> packet, Vp9StreamFormat* format);

// A Theora identification header (0x80 "theora"): the coded frame is a number of 16-pixel
// macroblocks each way, 8-bit samples in 4:2:0, 4:2:2 or 4:4:4. Other packets size nothing.
CodedFrameVerdict CheckTheoraPacket(std::span<const std::uint8_t> packet);
// Every identification header found anywhere in `bytes` (headers a container keeps in its
// stream description, in whatever framing).
CodedFrameVerdict CheckTheoraHeadersWithin(std::span<const std::uint8_t> bytes);
