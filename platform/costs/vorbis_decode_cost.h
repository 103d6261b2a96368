// What libvorbis works through to decode one audio packet (vorbis_synthesis and
// vorbis_synthesis_blockin: mapping0_inverse and what it calls), counted from what the set-up
// header declares for the packet's mode, and the bounds on it: 4 million steps a packet, 100
// million a second of sound, 2 billion a sound decoded whole. The count covers each channel's
// floor curve, the residues' partitions, stages and values, a pass over the block for each
// coupling step, the inverse transform and the windowing of every channel and its samples made
// 16-bit. A packet's own bits can only make libvorbis stop reading early, never loop longer, and
// the transform, the windows, the couplings and a floor 0 curve cost the same for a packet of one
// byte, so a packet is counted at its worst.
#pragma once

#include <array>

// A step is about a nanosecond of CPU. A packet at its bound is then about 4 ms; a second of sound
// made of the costliest packets, which a stream spends as it plays, beside the game on the sound
// thread and under the sound lock, about a tenth of a second; and the whole decode of a sound kept
// in memory, every packet of every link at its worst, about 2 s.
constexpr long long kVorbisPacketStepsMax = 4'000'000;
constexpr long long kVorbisSecondStepsMax = 100'000'000;
constexpr long long kVorbisDecodeStepsMax = 2'000'000'000;

// What decoding needs of a floor.
struct VorbisFloorShape {
  int type = 1;
  // Type 0: the filter's order, the bark-scale map's size and the codewords of its coefficients.
  long long order = 0;
  long long barkMap = 0;
  long long codewords = 0;
  // Type 1: its posts, the two ends included.
  long long posts = 2;
  // The costliest codeword among its codebooks.
  long long codewordSteps = 0;
};

// What decoding needs of a residue.
struct VorbisResidueShape {
  int type = 0;
  long long begin = 0;
  long long end = 0;
  long long partitionSize = 1;
  int stages = 0;  // of the classification with the most
  long long groupDimensions = 1;
  long long groupCodewordSteps = 0;
  // What the costliest classification's stages read for one partition.
  long long classSteps = 0;
};

// What decoding needs of a mapping: its couplings, and the channels, floor and residue of each
// submap.
struct VorbisMappingShape {
  int couplingSteps = 0;
  int submaps = 1;
  std::array<int, 16> channels{};
  std::array<int, 16> floor{};
  std::array<int, 16> residue{};
};

// The steps of reading one codeword from a codebook of `usedEntries` codewords: the first-stage
// table, a search of the sorted codewords for a longer one, and the reads of the codebook's tables.
long long VorbisCodewordSteps(long long usedEntries);

// The steps of one stage of a residue of `type` (0, 1 or 2) over a partition of `partitionSize`
// values, read with a codebook of `dimensions` and `usedEntries` codewords.
long long VorbisStageSteps(int type, long long partitionSize, long long dimensions,
                           long long usedEntries);

// The steps of decoding one packet of `mapping` in blocks of `blockSize` samples, with
// `channels` channels, at its worst.
long long VorbisMappingSteps(const VorbisMappingShape& mapping, const VorbisFloorShape* floors,
                             const VorbisResidueShape* residues, int channels, int blockSize);
