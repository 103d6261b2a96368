// What libvorbis will allocate and work through to set up a decoder for a Vorbis stream, read
// from the stream's own header packets before libvorbis sees them. libvorbis sizes its tables
// from the set-up header's fields, for every codebook, floor, residue and mapping it declares,
// used or not, so a few kilobytes of header can ask it for gigabytes. Plain bytes in, no
// libvorbis, so that both the engine's Ogg Vorbis decoder and the graph's GStreamer source judge
// a stream before its decoder is made, and each kind of header can be shown on bytes made by
// hand.
#pragma once

#include <array>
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
  // Of the bytes, what the decoder holds (floor and residue look-ups, transforms, PCM buffers, the
  // scratch of making the codebook tables): freed when the decoder is cleared, while the headers
  // and the codebook tables stay with the stream for as long as the file is open.
  long long decoderBytes = 0;
};

// The most a stream's headers may cost. Measured (CPU time of vorbis_synthesis_headerin and
// vorbis_synthesis_init on set-ups of large codebooks, lattices, residues and many floors, near the
// bound and past it), libvorbis's own heap is at most a fifth above the bytes counted (for genuine
// headers half of them), and a step takes at most 0.8 ns of a busy 2.6 GHz machine, about a
// nanosecond of a 2.1 GHz one, so a stream at the bound costs libvorbis at most about 48 MB and
// 0.15 s. Every genuine encoder's output stays under a tenth of each: libvorbis at every quality
// from -1 to 10 and its managed bit rates, 8 to 192 kHz, one to eight channels, costs at most 1
// MB, 3.1 million steps and codebooks of 3125 entries.
constexpr long long kVorbisSetupBytesMax = 40LL << 20;
constexpr long long kVorbisSetupStepsMax = 150'000'000;
constexpr long long kVorbisCodebookEntriesMax = 1 << 16;
// The links of a chained file: libvorbisfile, opened with a seek, keeps every link's headers and,
// once the link has been decoded, its codebook tables for as long as the file is open, and one
// decoder at a time; their bytes together are held to the bound of one stream (measured,
// libvorbis holds at most about as much as counted for such links: from a third of it for large
// codebooks to all of it for long comments, three quarters for libvorbisenc's). Every link's steps
// are spent once in a decode from the start (a seek sets up one link's decoder again, within the
// bound of one stream), and together they are held to this bound: about 0.6 s at a nanosecond a
// step. A genuine link costs at most 3.1 million steps; a short link of libvorbisenc's at 22.05
// or 44.1 kHz about half a million, and 0.09 to 0.12 MiB held, so 310 of them fit with room.
constexpr long long kVorbisChainStepsMax = 600'000'000;

// True when `cost`, of one stream, is within the bounds above.
bool VorbisSetupFits(const VorbisSetupCost& cost);
// True when `cost`, of the links of a chained file (ChainVorbisSetupCosts), is within the bounds
// above; each link's own cost must fit too.
bool VorbisChainFits(const VorbisSetupCost& cost);
// The sum of two costs, of streams whose set-ups are held at once; the largest codebook is the
// larger of the two.
VorbisSetupCost AddVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b);
// The same of the links of a chained file, each decoded in turn: every link's headers and
// codebook tables together with the larger of the decoders, the sum of the steps.
VorbisSetupCost ChainVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b);

enum class VorbisHeaderVerdict {
  kFits,        // not a header, or a header whose cost so far is within the bounds
  kTooCostly,   // the headers would make libvorbis spend past the bounds
  kUnreadable,  // a header libvorbis would refuse, cut short or out of order
};

// What decoding may cost libvorbis, counted from the set-up header (vorbis_decode_cost.h): one
// packet at its worst; a second of sound made of the costliest packets, which a stream spends as it
// plays; and a whole stream decoded at once (a sound kept in memory, each of its packets at its
// mode's worst). Measured on libvorbis 1.3.7 (CPU time over hundreds of packets of each kind: many
// channels, blocks of 64 to 8192, floor 0 of order 1 to 255 over bark maps of 16 to 65,535, floor 1
// of 2 to 64 posts, residues 0, 1 and 2 of every stage over partitions of 1 to 64 with codebooks of
// 1 and 4 dimensions, 1 to 256 couplings), a step takes at most 0.65 ns of a busy 2.6 GHz machine,
// about a nanosecond of a 2.1 GHz one, and genuine packets half that or less. So a packet at the
// bound costs at most about 4 ms, a second at the bound a tenth of a second of CPU (what a stream
// may take beside the game on the sound thread, under the sound lock), and a whole decode at the
// bound 2 s. libvorbisenc's output at every quality, rate and channel count costs at most 0.92
// million steps a packet (8 channels at 32 kHz, quality -1); a second of it at most 38 million in
// two channels (192 kHz, quality 0.8), the most any path plays (the sound buffers take one or two
// channels, and a movie's track of more is not decoded), and 73 million in eight up to 96 kHz
// (eight at 192 kHz take 147 million, and are refused); a sound of it kept in memory (at most
// 181 s, and as many bytes as 181 s of 48 kHz stereo) at most 1.8 billion steps were each of its
// packets of its costliest mode.
constexpr long long kVorbisPacketStepsMax = 4'000'000;
constexpr long long kVorbisSecondStepsMax = 100'000'000;
constexpr long long kVorbisDecodeStepsMax = 2'000'000'000;

// One stream's headers as they arrive: the identification header gives the channels, rate and
// block sizes the set-up is counted with, the set-up header the modes an audio packet names and
// what each mode's packet costs to decode.
struct VorbisStreamHeaders {
  int channels = 0;
  long long rate = 0;
  int blockSizes[2] = {0, 0};
  bool identified = false;
  bool commented = false;
  bool setUp = false;
  int modeCount = 0;
  std::uint64_t longBlockModes = 0;       // bit m set when mode m takes the long block
  VorbisSetupCost cost;                   // of the headers read so far
  std::array<long long, 64> modeSteps{};  // a packet of each mode, at its worst
  long long packetSteps = 0;              // the costliest packet
  long long secondSteps = 0;              // a second of sound of the costliest mode
};

// One packet of a Vorbis stream. An identification, comment or set-up header is read as
// libvorbis reads it and its cost added to `stream->cost`; any other packet costs nothing here.
// A header libvorbis would refuse is unreadable. A set-up header is too costly also when its
// packets or its seconds of sound would cost past their bounds, or when it declares a shape
// libvorbis accepts but cannot survive later (a codebook of no dimensions with values: libvorbis
// looks for its lattice's size for ever, or divides by its dimensions in a residue 0).
VorbisHeaderVerdict CheckVorbisPacket(std::span<const std::uint8_t> packet,
                                      VorbisStreamHeaders* stream);

// The samples an audio packet of a set-up stream spans (its block size), or -1 for a packet that
// is no audio packet of it.
int VorbisPacketBlockSize(std::span<const std::uint8_t> packet, const VorbisStreamHeaders& stream);
// The steps of decoding an audio packet of a set-up stream, at its mode's worst; 0 for a packet
// that is no audio packet of it.
long long VorbisAudioPacketSteps(std::span<const std::uint8_t> packet,
                                 const VorbisStreamHeaders& stream);
// True when the stream's costliest packet and costliest second are within their bounds.
bool VorbisDecodeFits(const VorbisStreamHeaders& stream);
// The steps of decoding `packets` audio packets of the stream, each at the costliest mode's worst.
long long VorbisDecodeSteps(const VorbisStreamHeaders& stream, long long packets);

// What the audio packets given to a decoder cost, against the time since the first of them. A
// decoder may spend the whole-decode bound at once and a second's bound for each second after: a
// stream decoded as it plays never comes near it, one decoded as fast as its decoder goes (a sound
// file a filter graph decodes whole, a movie's sound decoded ahead of its pictures) stops there.
struct VorbisDecodePace {
  long long steps = 0;
  std::int64_t firstMicroseconds = -1;
};
// Adds a packet's steps given at `nowMicroseconds` (a monotonic clock): false once the steps
// pass what the time since the first packet allows.
bool KeepVorbisDecodePace(VorbisDecodePace* pace, long long packetSteps,
                          std::int64_t nowMicroseconds);
