// The steps of libvorbis's decode of one audio packet, loop by loop as mapping0_inverse,
// vorbis_synthesis_blockin and the PCM's conversion to 16 bits run them. Each loop's steps are
// what it costs at its worst (values that change sign at random, codewords off the first-stage
// table), so that no loop costs more than a nanosecond a step.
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
// A coupling step: a pass over half the block, each sample two branches on the signs of the two
// channels' values, which values of random signs mispredict half the time each. Over vectors no
// residue wrote, every value is 0 and the branches go one way.
constexpr long long kCouplingSampleSteps = 12;
constexpr long long kSilentCouplingSampleSteps = 2;
// A floor 0 curve: each point of the bark map a term of the filter and a cosine, a square root
// and an exponential; each sample a product.
constexpr long long kCurveTermSteps = 1;
constexpr long long kCurvePointSteps = 30;
constexpr long long kCurveSampleSteps = 2;
// A floor 1 curve: each post read and placed, each sample drawn.
constexpr long long kPostSteps = 20;
constexpr long long kLineSampleSteps = 2;
// A codeword: the first-stage table, a search of the sorted codewords for a longer one, a bit of
// the codebook's size at a time, and the reads of its tables (codewords, lengths, entries,
// values), which miss the caches more the larger the codebook: a step for every 256 codewords.
constexpr long long kCodewordSteps = 10;
constexpr long long kCodewordSearchSteps = 2;
constexpr long long kCodewordsPerCacheStep = 256;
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

// The partitions of the residue's range that a block of `half` values a channel holds.
long long ResiduePartitions(const VorbisResidueShape& residue, long long half, int channels) {
  if (channels == 0) return 0;
  const long long limit = residue.type == 2 ? half * channels : half;
  const long long range = std::min(residue.end, limit) - residue.begin;
  return range <= 0 ? 0 : range / residue.partitionSize;
}

// Every partition of the residue's range read as the costliest classification reads it, and
// looked up at every stage: what a packet long enough to fill them all costs.
long long ResidueSteps(const VorbisResidueShape& residue, long long half, int channels) {
  const long long partitions = ResiduePartitions(residue, half, channels);
  if (partitions == 0) return 0;
  const long long vectors = residue.type == 2 ? 1 : channels;
  const long long words = (partitions + residue.groupDimensions - 1) / residue.groupDimensions;
  return vectors * (words * residue.groupCodewordSteps +
                    partitions * (residue.stages * kPartitionSteps + residue.classSteps));
}

}  // namespace

long long VorbisCodewordSteps(long long usedEntries) {
  return kCodewordSteps + IntegerLog(usedEntries) * kCodewordSearchSteps +
         usedEntries / kCodewordsPerCacheStep;
}

long long VorbisStageSteps(int type, long long partitionSize, long long dimensions,
                           long long usedEntries) {
  if (usedEntries == 0 || dimensions == 0) return 0;
  // Residue 0 reads the codewords whose values fit the partition whole, then walks every
  // dimension of the codebook, whether any of its values are left to add or none: a codebook
  // wider than its partition costs its width and reads nothing. Residues 1 and 2 read codewords
  // until the partition is full, the last cut short.
  if (type == 0)
    return partitionSize / dimensions * VorbisCodewordSteps(usedEntries) +
           std::max(partitionSize, dimensions) * kValueSteps;
  return (partitionSize + dimensions - 1) / dimensions * VorbisCodewordSteps(usedEntries) +
         partitionSize * kValueSteps;
}

long long VorbisMappingSteps(const VorbisMappingShape& mapping, const VorbisFloorShape* floors,
                             const VorbisResidueShape* residues, int channels, int blockSize) {
  const long long half = blockSize / 2;
  long long steps = kPacketSteps + channels * ChannelSteps(blockSize);
  bool values = false;
  for (int i = 0; i < mapping.submaps; ++i) {
    const VorbisResidueShape& residue = residues[mapping.residue[i]];
    steps += mapping.channels[i] * FloorSteps(floors[mapping.floor[i]], half) +
             ResidueSteps(residue, half, mapping.channels[i]);
    values = values ||
             (residue.classSteps > 0 && ResiduePartitions(residue, half, mapping.channels[i]) > 0);
  }
  return steps + mapping.couplingSteps * half *
                     (values ? kCouplingSampleSteps : kSilentCouplingSampleSteps);
}
