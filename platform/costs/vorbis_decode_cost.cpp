// The steps of libvorbis's decode of one audio packet, loop by loop as mapping0_inverse,
// vorbis_synthesis_blockin and the PCM's conversion run them. A step is about a nanosecond of a
// 2.1 GHz machine, as in the set-up's count; each loop's steps were fitted to libvorbis 1.3.7's
// CPU time, loop by loop, so that none of them costs more than its count (vorbis_setup_cost.h says
// on what).
#include "platform/costs/vorbis_decode_cost.h"

#include <algorithm>

#include "platform/costs/byte_fields.h"

namespace {

// The packet's own set-up: its block, the channel vectors, the mode and mapping looked up.
constexpr long long kPacketSteps = 1000;
// Each channel: its vector cleared, its block windowed and added to the last, its samples
// converted to 16 bits, a few steps a sample; and the inverse transform of its block, a quarter
// step a sample and a level of the transform (its n log n).
constexpr long long kChannelSteps = 100;
constexpr long long kChannelSampleSteps = 3;
constexpr long long kTransformSamplesPerStep = 4;
// A coupling step: a pass over half the block.
constexpr long long kCouplingSampleSteps = 2;
// A floor 0 curve: each point of the bark map a term of the filter and a cosine, a square root
// and an exponential; each sample a product.
constexpr long long kCurveTermSteps = 1;
constexpr long long kCurvePointSteps = 30;
constexpr long long kCurveSampleSteps = 2;
// A floor 1 curve: each post read and placed, each sample drawn.
constexpr long long kPostSteps = 20;
constexpr long long kLineSampleSteps = 2;
// A codeword: the first-stage table, and a step of the search a bit of the codebook's size.
constexpr long long kCodewordSteps = 10;
constexpr long long kCodewordSearchSteps = 3;
// A residue: each partition of each stage looked up, each value added.
constexpr long long kPartitionSteps = 16;
constexpr long long kValueSteps = 2;

long long ChannelSteps(long long blockSize) {
  return kChannelSteps + blockSize * kChannelSampleSteps +
         blockSize * IntegerLog(blockSize) / kTransformSamplesPerStep;
}

long long FloorSteps(const VorbisFloorShape& floor, long long half) {
  if (floor.type == 0) {
    const long long points = std::min(half, floor.barkMap);
    return floor.codewords * floor.codewordSteps + floor.order +
           points * (floor.order * kCurveTermSteps + kCurvePointSteps) + half * kCurveSampleSteps;
  }
  return floor.posts * (floor.codewordSteps + kPostSteps) + half * kLineSampleSteps;
}

// Every partition of the residue's range read as the costliest classification reads it, and
// looked up at every stage: what a packet long enough to fill them all costs.
long long ResidueSteps(const VorbisResidueShape& residue, long long half, int channels) {
  if (channels == 0) return 0;
  const long long limit = residue.type == 2 ? half * channels : half;
  const long long range = std::min(residue.end, limit) - residue.begin;
  if (range <= 0) return 0;
  const long long partitions = range / residue.partitionSize;
  const long long vectors = residue.type == 2 ? 1 : channels;
  const long long words = (partitions + residue.groupDimensions - 1) / residue.groupDimensions;
  return vectors * (words * residue.groupCodewordSteps +
                    partitions * (residue.stages * kPartitionSteps + residue.classSteps));
}

}  // namespace

long long VorbisCodewordSteps(long long usedEntries) {
  return kCodewordSteps + IntegerLog(usedEntries) * kCodewordSearchSteps;
}

long long VorbisStageSteps(long long partitionSize, long long dimensions, long long usedEntries) {
  if (usedEntries == 0 || dimensions == 0) return 0;
  return (partitionSize + dimensions - 1) / dimensions * VorbisCodewordSteps(usedEntries) +
         partitionSize * kValueSteps;
}

long long VorbisMappingSteps(const VorbisMappingShape& mapping, const VorbisFloorShape* floors,
                             const VorbisResidueShape* residues, int channels, int blockSize) {
  const long long half = blockSize / 2;
  long long steps = kPacketSteps + channels * ChannelSteps(blockSize) +
                    mapping.couplingSteps * half * kCouplingSampleSteps;
  for (int i = 0; i < mapping.submaps; ++i) {
    steps += mapping.channels[i] * FloorSteps(floors[mapping.floor[i]], half) +
             ResidueSteps(residues[mapping.residue[i]], half, mapping.channels[i]);
  }
  return steps;
}
