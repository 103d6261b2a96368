// What libvorbis allocates and works through to set up a decoder for a Vorbis stream
// (vorbis_synthesis_headerin for its three headers, then vorbis_synthesis_init), read from the
// stream's own headers before libvorbis sees them, and the bounds on it: 40 MiB and 150 million
// steps a stream, 600 million for the links of a chained file together. libvorbis sizes its tables
// from the set-up header's fields, for every codebook, floor, residue and mapping it declares, used
// or not, so a few kilobytes of header can ask it for gigabytes. Plain bytes in, no libvorbis, so
// that both the engine's Ogg Vorbis decoder and the graph's GStreamer source judge a stream before
// its decoder is made, and each kind of header can be shown on bytes made by hand.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/costs/vorbis_decode_cost.h"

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

// The most a stream's headers may cost. A step is about a nanosecond of CPU, as in the decode's
// count, so a stream at the bound costs libvorbis about 0.15 s; libvorbis's own heap stays within
// a fifth above the bytes counted.
constexpr long long kVorbisSetupBytesMax = 40LL << 20;
constexpr long long kVorbisSetupStepsMax = 150'000'000;
constexpr long long kVorbisCodebookEntriesMax = 1 << 16;
// The links of a chained file: libvorbisfile, opened with a seek, keeps every link's headers and,
// once the link has been decoded, its codebook tables for as long as the file is open, and one
// decoder at a time; their bytes together are held to the bound of one stream. Every link's steps
// are spent once in a decode from the start (a seek sets up one link's decoder again, within the
// bound of one stream), and together they are held to this bound, about 0.6 s.
constexpr long long kVorbisChainStepsMax = 600'000'000;

// The steps of a set-up, or of set-ups held at once: the steps of their loops, and the first touch
// of every byte they hold, which the allocator takes fresh from the system (the page faults of
// memory never touched cost more than a loop's step a byte). Both bounds on steps hold this.
long long VorbisSetupSteps(const VorbisSetupCost& cost);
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

// The headers given to a decoder that keeps its set-up, as GStreamer's Vorbis decoder keeps them:
// until it is set up every header is read in turn (CheckVorbisPacket); after, it decodes each audio
// packet with the set-up in effect and passes over header packets, but for a whole new set of
// headers begun by an identification header, gathered beside the set-up in effect and taking its
// place once its set-up header is read (an audio packet before that drops them).
struct VorbisDecoderHeaders {
  VorbisStreamHeaders inEffect;  // what audio packets are decoded with
  VorbisStreamHeaders gathered;  // a new set of headers, begun since the set-up
  bool gathering = false;
  int setUps = 0;  // set-ups made, the first included
};
// One packet given to the decoder: the verdict on a header read (kFits for a packet passed over
// and for audio).
VorbisHeaderVerdict TakeVorbisDecoderPacket(std::span<const std::uint8_t> packet,
                                            VorbisDecoderHeaders* decoder);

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

// What the audio packets given to a pipeline's Vorbis decoders cost, against the sound they make.
// The decoders together may spend the whole-decode bound at once and a second's bound for each
// second of sound they were given: a decoder made again and again from the same headers, which
// spends its set-up's steps each time for no sound, stops there.
struct VorbisDecodePace {
  long long steps = 0;
  std::int64_t soundNs = 0;
};
// Adds a packet's steps and the sound it makes (0 for a set-up made again): false once the steps
// pass what the sound allows.
bool KeepVorbisDecodePace(VorbisDecodePace* pace, long long packetSteps,
                          std::int64_t packetSoundNs);
// The sound an audio packet of a set-up stream adds, half its block, in nanoseconds; 0 for a
// packet that is no audio packet of it.
std::int64_t VorbisPacketSoundNs(std::span<const std::uint8_t> packet,
                                 const VorbisStreamHeaders& stream);
