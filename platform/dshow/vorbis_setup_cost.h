// What libvorbis will allocate and work through to set up a decoder for a Vorbis stream, read
// from the stream's own header packets before libvorbis sees them. libvorbis sizes its tables
// from the set-up header's fields, for every codebook, floor, residue and mapping it declares,
// used or not, so a few kilobytes of header can ask it for gigabytes. Plain bytes in, no
// libvorbis, so that both the engine's Ogg Vorbis decoder and the graph's GStreamer source judge
// a stream before its decoder is made, and each kind of header can be shown on bytes made by
// hand.
#pragma once

#include <cstdint>
#include <span>

// What one stream's headers cost libvorbis: the heap it holds for the stream (the headers as it
// keeps them, its codebook tables, residue and floor look-ups, PCM buffers), and the steps of its
// loops while it reads the headers and builds the decoder.
struct VorbisSetupCost {
  long long bytes = 0;
  long long steps = 0;
  // Used entries of the largest codebook: libvorbis sorts them on its stack, 12 bytes each.
  long long largestCodebook = 0;
};

// The most a stream's headers may cost: libvorbis holds one stream's set-up at a time, but its
// steps add up over every stream of a file (each link of a chained file is set up in turn).
// Measured, libvorbis's own heap is at most a fifth above the bytes counted (for genuine headers
// half of them), and a step takes at most about a nanosecond of a 2.1 GHz machine's time, so a
// stream at the bound costs libvorbis at most about 48 MB and 0.2 s. Every genuine encoder's
// output stays under a tenth of each: libvorbis at every quality from -1 to 10 and its managed
// bit rates, 8 to 192 kHz, one to eight channels, costs at most 1 MB, 3.1 million steps and
// codebooks of 3125 entries.
constexpr long long kVorbisSetupBytesMax = 40LL << 20;
constexpr long long kVorbisSetupStepsMax = 150'000'000;
constexpr long long kVorbisCodebookEntriesMax = 1 << 16;

// True when `cost` is within the bounds above.
bool VorbisSetupFits(const VorbisSetupCost& cost);
// The sum of two costs, of streams whose set-ups are held at once; the largest codebook is the
// larger of the two.
VorbisSetupCost AddVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b);
// The same of streams set up one after another (the links of a chained file): the larger of the
// bytes, the sum of the steps.
VorbisSetupCost ChainVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b);

enum class VorbisHeaderVerdict {
  kFits,        // not a header, or a header whose cost so far is within the bounds
  kTooCostly,   // the headers would make libvorbis spend past the bounds
  kUnreadable,  // a header libvorbis would refuse, cut short or out of order
};

// One stream's headers as they arrive: the identification header gives the channels and block
// sizes the set-up is counted with, the set-up header the modes an audio packet names.
struct VorbisStreamHeaders {
  int channels = 0;
  int blockSizes[2] = {0, 0};
  bool identified = false;
  bool commented = false;
  bool setUp = false;
  int modeCount = 0;
  std::uint64_t longBlockModes = 0;  // bit m set when mode m takes the long block
  VorbisSetupCost cost;              // of the headers read so far
};

// One packet of a Vorbis stream. An identification, comment or set-up header is read as
// libvorbis reads it and its cost added to `stream->cost`; any other packet costs nothing here.
// A header libvorbis would refuse is unreadable.
VorbisHeaderVerdict CheckVorbisPacket(std::span<const std::uint8_t> packet,
                                      VorbisStreamHeaders* stream);

// The samples an audio packet of a set-up stream spans (its block size), or -1 for a packet that
// is no audio packet of it.
int VorbisPacketBlockSize(std::span<const std::uint8_t> packet, const VorbisStreamHeaders& stream);
