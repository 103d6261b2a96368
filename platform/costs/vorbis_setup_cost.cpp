// Readers of the Vorbis identification, comment and set-up headers, field by field and with the
// checks libvorbis makes, so that a header is read exactly as far as libvorbis reads it; each
// item a header declares adds what libvorbis allocates and loops over for it, from reading the
// header to the decoder's first packet.
#include "platform/costs/vorbis_setup_cost.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/costs/byte_fields.h"
#include "platform/costs/vorbis_decode_cost.h"

namespace {

// Bits least significant first, as Vorbis packs them. A read past the end returns -1, and so
// does every read after it, as libogg's reader does: libvorbis's checks on the values it reads
// then fail where they fail for libvorbis.
class VorbisBits {
 public:
  explicit VorbisBits(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  long long Read(int bits) {
    if (overrun_) return -1;
    if (position_ + static_cast<std::size_t>(bits) > bytes_.size() * 8) {
      overrun_ = true;
      return -1;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_)
      value |= static_cast<std::uint64_t>(bytes_[position_ / 8] >> (position_ % 8) & 1) << i;
    return static_cast<long long>(value);
  }
  // A 32-bit field libvorbis keeps in an int: past 2^31 it is negative.
  long long ReadInt32() {
    const long long value = Read(32);
    return value < 0 ? -1 : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  // `count` fields of `bits` bits whose values nothing here needs.
  void Skip(long long count, int bits) {
    if (overrun_ || count <= 0) return;
    const long long left = static_cast<long long>(bytes_.size() * 8 - position_);
    if (count > left / std::max(bits, 1)) {
      overrun_ = true;
      return;
    }
    position_ += static_cast<std::size_t>(count * bits);
  }
  // What libvorbis compares with the packet's size: the bytes read so far (one past the end
  // after an overrun), and the bytes left.
  long long Left() const {
    const long long read = overrun_ ? static_cast<long long>(bytes_.size()) + 1
                                    : static_cast<long long>((position_ + 7) / 8);
    return static_cast<long long>(bytes_.size()) - read;
  }
  long long Size() const { return static_cast<long long>(bytes_.size()); }
  bool Overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// The heap a block of `bytes` takes from the allocator: its header and its rounding.
long long Block(long long bytes) { return std::max<long long>(32, (bytes + 16 + 15) & ~15LL); }

// Steps of one call to the allocator, against a step of a plain loop.
constexpr long long kAllocationSteps = 40;
// Steps of the first touch of a byte of fresh memory: a page fault and the page cleared.
constexpr long long kFreshByteSteps = 10;

// The sizes of libvorbis's own records, rounded up: what each declared item holds whatever its
// fields say.
constexpr long long kStreamRecordBytes = 10 * 1024;  // vorbis_info, codec_setup_info, comments
constexpr long long kCodebookRecordBytes = 160;      // static and decode codebook records
constexpr long long kFloorRecordBytes = 2 * 1024;    // floor 1 record and look-up (floor 0 less)
constexpr long long kResidueRecordBytes = 3 * 1024;
constexpr long long kMappingRecordBytes = 4 * 1024;

// Limits of the Vorbis I format as libvorbis checks them.
constexpr int kFloorPostsMax = 63;
constexpr int kLongestBlock = 8192;

struct Codebook {
  long long dimensions = 0;
  long long entries = 0;
  long long used = 0;  // entries with a codeword
  int mapType = 0;
  int longestCodeword = 0;
};

struct SetupReader {
  VorbisBits& bits;
  VorbisStreamHeaders& stream;
  std::array<Codebook, 256> books;
  int bookCount = 0;
  int floorCount = 0;
  int residueCount = 0;
  int mappingCount = 0;
  // What decoding a packet needs of each, and the mapping of each mode.
  std::array<VorbisFloorShape, 64> floors{};
  std::array<VorbisResidueShape, 64> residues{};
  std::array<VorbisMappingShape, 64> mappings{};
  std::array<int, 64> modeMappings{};
  // A shape libvorbis reads but cannot survive: it loops for ever or divides by zero later.
  bool doomed = false;

  VorbisSetupCost& Cost() { return stream.cost; }
};

// The largest v with v^dimensions <= entries, as libvorbis finds it for a lattice codebook.
long long LatticeValues(long long entries, long long dimensions) {
  if (entries < 1) return 0;
  long long low = 1, high = entries;
  while (low < high) {
    const long long middle = low + (high - low + 1) / 2;
    long long power = 1;
    bool within = true;
    for (long long d = 0; d < dimensions && within; ++d) {
      within = power <= entries / middle;
      power *= middle;
    }
    if (within)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// One codebook as vorbis_staticbook_unpack reads it. What it allocates while it reads counts
// even when it then refuses the book.
bool ReadCodebook(SetupReader& r, Codebook* book) {
  VorbisBits& bits = r.bits;
  VorbisSetupCost& cost = r.Cost();
  cost.bytes += Block(kCodebookRecordBytes);
  if (bits.Read(24) != 0x564342) return false;
  book->dimensions = bits.Read(16);
  book->entries = bits.Read(24);
  if (book->entries < 0 || IntegerLog(book->dimensions) + IntegerLog(book->entries) > 24)
    return false;
  const long long entries = book->entries;
  switch (bits.Read(1)) {
    case 0: {
      const long long sparse = bits.Read(1);
      if ((entries * (sparse != 0 ? 1 : 5) + 7) >> 3 > bits.Left()) return false;
      cost.bytes += Block(entries);
      cost.steps += entries;
      for (long long i = 0; i < entries; ++i) {
        if (sparse != 0 && bits.Read(1) == 0) continue;
        const long long length = bits.Read(5);
        if (length < 0) return false;
        ++book->used;
        book->longestCodeword = std::max(book->longestCodeword, static_cast<int>(length) + 1);
      }
      break;
    }
    case 1: {
      long long length = bits.Read(5) + 1;
      if (length == 0) return false;
      cost.bytes += Block(entries);
      for (long long i = 0; i < entries;) {
        const long long count = bits.Read(IntegerLog(entries - i));
        if (count < 0) return false;
        if (length > 32 || count > entries - i || (count > 0 && (count - 1) >> (length - 1) > 1))
          return false;
        cost.steps += count + 1;
        if (count > 0) book->longestCodeword = static_cast<int>(length);
        i += count;
        ++length;
      }
      book->used = entries;
      break;
    }
    default: return false;
  }
  book->mapType = static_cast<int>(bits.Read(4));
  if (book->mapType == 0) return true;
  if (book->mapType != 1 && book->mapType != 2) return false;
  // Values of no dimensions: libvorbis looks for a lattice's size for ever when it sets the
  // decoder up, divides by the dimensions in a residue 0, and fills nothing while it reads
  // codeword after codeword in a residue 1 or 2.
  if (book->dimensions == 0) r.doomed = true;
  bits.Skip(2, 32);  // the least value and the step
  const long long valueBits = bits.Read(4) + 1;
  if (bits.Read(1) < 0) return false;
  long long values = 0;
  if (book->mapType == 1) {
    values = book->dimensions == 0 ? 0 : LatticeValues(entries, book->dimensions);
    cost.steps += book->dimensions;
  } else {
    values = entries * book->dimensions;
  }
  if ((values * valueBits + 7) >> 3 > bits.Left()) return false;
  cost.bytes += Block(values * 8);
  cost.steps += values;
  bits.Skip(values, static_cast<int>(valueBits));
  return !(values > 0 && bits.Overrun());
}

// What vorbis_book_init_decode builds for a codebook once the whole header has been read: the
// used entries' codewords sorted (on the stack), their values unpacked, the first-stage table.
void AddCodebookDecoder(const Codebook& book, VorbisSetupCost* cost) {
  const long long used = book.used;
  cost->steps += book.entries;
  if (used == 0) return;
  cost->largestCodebook = std::max(cost->largestCodebook, used);
  cost->bytes += 3 * Block(used * 4) + Block(used);  // codewords, their index, their lengths
  cost->bytes += Block(used * 4);                    // the codewords made before sorting
  cost->bytes += Block(256 * 4);                     // the first-stage table, at most
  cost->steps += 3 * book.entries + used * (2 * book.longestCodeword + 16) +
                 used * IntegerLog(used) * 4 + 256 + 5 * kAllocationSteps;
  if (book.mapType != 0) {
    cost->bytes += Block(used * book.dimensions * 4);
    // A lattice's values cost a division and a remainder each.
    cost->steps += book.entries + used * book.dimensions * (book.mapType == 1 ? 12 : 3);
  }
}

// Of what AddCodebookDecoder counts, what libvorbis keeps with the stream for as long as the file
// is open: the sorted codewords, their index and lengths, the first-stage table and the values.
long long KeptCodebookBytes(const Codebook& book) {
  const long long used = book.used;
  if (used == 0) return 0;
  const int firstTableBits = used == 1 ? 1 : std::clamp(IntegerLog(used) - 4, 5, 8);
  long long bytes = 2 * Block(used * 4) + Block(used) + Block(4LL << firstTableBits);
  if (book.mapType != 0) bytes += Block(used * book.dimensions * 4);
  return bytes;
}

// A packet names one of the floor's codebooks for its coefficients: the one that reads the most
// codewords is counted.
bool ReadFloor0(SetupReader& r, VorbisFloorShape* shape) {
  VorbisBits& bits = r.bits;
  const long long order = bits.Read(8);
  const long long rate = bits.Read(16);
  const long long barkMap = bits.Read(16);
  bits.Skip(1, 6 + 8);  // amplitude bits and decibels
  const long long bookCount = bits.Read(4) + 1;
  if (order < 1 || rate < 1 || barkMap < 1 || bookCount < 1) return false;
  *shape = {0, order, barkMap};
  for (long long i = 0; i < bookCount; ++i) {
    const long long number = bits.Read(8);
    if (number < 0 || number >= r.bookCount) return false;
    const Codebook& book = r.books[static_cast<std::size_t>(number)];
    if (book.mapType == 0 || book.dimensions < 1) return false;
    shape->codewords = std::max(shape->codewords, (order + book.dimensions - 1) / book.dimensions);
    shape->codewordSteps = std::max(shape->codewordSteps, VorbisCodewordSteps(book.used));
  }
  return true;
}

long long CodewordSteps(const SetupReader& r, long long book) {
  return VorbisCodewordSteps(r.books[static_cast<std::size_t>(book)].used);
}

bool ReadFloor1(SetupReader& r, VorbisFloorShape* shape) {
  VorbisBits& bits = r.bits;
  const long long partitions = bits.Read(5);
  std::array<int, 31> partitionClass{};
  int classCount = 0;
  for (long long i = 0; i < partitions; ++i) {
    const long long number = bits.Read(4);
    if (number < 0) return false;
    partitionClass[static_cast<std::size_t>(i)] = static_cast<int>(number);
    classCount = std::max(classCount, static_cast<int>(number) + 1);
  }
  std::array<long long, 16> classDimensions{};
  for (int c = 0; c < classCount; ++c) {
    classDimensions[static_cast<std::size_t>(c)] = bits.Read(3) + 1;
    const long long subclasses = bits.Read(2);
    if (subclasses < 0) return false;
    if (subclasses > 0) {
      const long long master = bits.Read(8);
      if (master < 0 || master >= r.bookCount) return false;
      shape->codewordSteps = std::max(shape->codewordSteps, CodewordSteps(r, master));
    }
    for (long long k = 0; k < (1LL << subclasses); ++k) {
      const long long book = bits.Read(8) - 1;
      if (book < -1 || book >= r.bookCount) return false;
      if (book >= 0) shape->codewordSteps = std::max(shape->codewordSteps, CodewordSteps(r, book));
    }
  }
  bits.Skip(1, 2);  // the multiplier
  const long long rangeBits = bits.Read(4);
  if (rangeBits < 0) return false;
  std::array<long long, kFloorPostsMax + 2> posts{0, 1LL << rangeBits};
  int count = 0;
  for (long long i = 0; i < partitions; ++i) {
    const long long dimensions =
        classDimensions[static_cast<std::size_t>(partitionClass[static_cast<std::size_t>(i)])];
    if (count + dimensions > kFloorPostsMax) return false;
    for (long long k = 0; k < dimensions; ++k) {
      const long long post = bits.Read(static_cast<int>(rangeBits));
      if (post < 0 || post >= (1LL << rangeBits)) return false;
      posts[static_cast<std::size_t>(2 + count++)] = post;
    }
  }
  shape->posts = count + 2;
  // Two posts at one place would make a segment of no length.
  std::sort(posts.begin(), posts.begin() + count + 2);
  return std::adjacent_find(posts.begin(), posts.begin() + count + 2) == posts.begin() + count + 2;
}

bool ReadFloor(SetupReader& r, VorbisFloorShape* shape, VorbisSetupCost* decoder) {
  const long long type = r.bits.Read(16);
  r.Cost().bytes += Block(kFloorRecordBytes);
  decoder->bytes += Block(kFloorRecordBytes);
  decoder->steps += (kFloorPostsMax + 2) * (kFloorPostsMax + 2) + 2 * kAllocationSteps;
  if (type == 0) {
    // The bark-scale map of each block size, made at the first packet of each.
    for (const int size : r.stream.blockSizes) {
      decoder->bytes += Block((size / 2 + 1) * 4);
      decoder->steps += size / 2 * 40;
    }
    return ReadFloor0(r, shape);
  }
  return type == 1 && ReadFloor1(r, shape);
}

// A residue, and the look-up res0_look makes for it: a row of the group book's dimensions for
// each of classifications^dimensions partition words.
bool ReadResidue(SetupReader& r, VorbisResidueShape* shape, VorbisSetupCost* decoder) {
  VorbisBits& bits = r.bits;
  const long long type = bits.Read(16);
  r.Cost().bytes += Block(kResidueRecordBytes);
  if (type < 0 || type > 2) return false;
  *shape = {static_cast<int>(type), bits.Read(24), bits.Read(24), bits.Read(24) + 1};
  const long long classifications = bits.Read(6) + 1;
  const long long groupBook = bits.Read(8);
  if (groupBook < 0) return false;
  long long cascadeBooks = 0;
  std::array<long long, 64> cascades{};
  for (long long c = 0; c < classifications; ++c) {
    long long cascade = bits.Read(3);
    const long long more = bits.Read(1);
    if (more < 0) return false;
    if (more != 0) {
      const long long high = bits.Read(5);
      if (high < 0) return false;
      cascade |= high << 3;
    }
    cascades[static_cast<std::size_t>(c)] = cascade;
    cascadeBooks += std::popcount(static_cast<unsigned long long>(cascade));
    shape->stages = std::max(shape->stages, IntegerLog(cascade));
    if (cascade > 0) {
      decoder->bytes += Block(IntegerLog(cascade) * 8);
      decoder->steps += kAllocationSteps;
    }
  }
  std::array<long long, 64 * 8> cascadeList{};
  for (long long i = 0; i < cascadeBooks; ++i) {
    cascadeList[static_cast<std::size_t>(i)] = bits.Read(8);
    if (cascadeList[static_cast<std::size_t>(i)] < 0) return false;
  }
  if (groupBook >= r.bookCount) return false;
  for (long long i = 0; i < cascadeBooks; ++i) {
    const long long number = cascadeList[static_cast<std::size_t>(i)];
    if (number >= r.bookCount || r.books[static_cast<std::size_t>(number)].mapType == 0)
      return false;
  }
  // Each classification reads its stages' books in turn, in the order they are listed: a
  // partition costs what the costliest classification's stages read.
  for (long long c = 0, next = 0; c < classifications; ++c) {
    long long steps = 0;
    for (int stage = 0; stage < 8; ++stage) {
      if ((cascades[static_cast<std::size_t>(c)] >> stage & 1) == 0) continue;
      const Codebook& book =
          r.books[static_cast<std::size_t>(cascadeList[static_cast<std::size_t>(next++)])];
      steps += VorbisStageSteps(shape->type, shape->partitionSize, book.dimensions, book.used);
    }
    shape->classSteps = std::max(shape->classSteps, steps);
  }
  const Codebook& group = r.books[static_cast<std::size_t>(groupBook)];
  if (group.dimensions < 1) return false;
  shape->groupDimensions = group.dimensions;
  shape->groupCodewordSteps = VorbisCodewordSteps(group.used);
  long long words = 1;
  for (long long d = 0; d < group.dimensions; ++d) {
    words *= classifications;
    if (words > group.entries) return false;
  }
  decoder->bytes += Block(kResidueRecordBytes) + Block(classifications * 8) + Block(words * 8) +
                    words * Block(group.dimensions * 4);
  decoder->steps += group.dimensions + words * (kAllocationSteps + group.dimensions * 4);
  return true;
}

bool ReadMapping(SetupReader& r, VorbisMappingShape* shape) {
  VorbisBits& bits = r.bits;
  const long long type = bits.Read(16);
  r.Cost().bytes += Block(kMappingRecordBytes);
  if (type != 0) return false;
  const int channels = r.stream.channels;
  long long submaps = 1;
  const long long manySubmaps = bits.Read(1);
  if (manySubmaps < 0) return false;
  if (manySubmaps != 0) submaps = bits.Read(4) + 1;
  if (submaps <= 0) return false;
  *shape = {};
  shape->submaps = static_cast<int>(submaps);
  shape->channels[0] = channels;
  const long long coupled = bits.Read(1);
  if (coupled < 0) return false;
  if (coupled != 0) {
    const long long steps = bits.Read(8) + 1;
    if (steps <= 0) return false;
    shape->couplingSteps = static_cast<int>(steps);
    const int channelBits = IntegerLog(channels - 1);
    for (long long i = 0; i < steps; ++i) {
      const long long magnitude = bits.Read(channelBits);
      const long long angle = bits.Read(channelBits);
      if (magnitude < 0 || angle < 0 || magnitude == angle || magnitude >= channels ||
          angle >= channels)
        return false;
    }
  }
  if (bits.Read(2) != 0) return false;
  if (submaps > 1) {
    shape->channels[0] = 0;
    for (int c = 0; c < channels; ++c) {
      const long long submap = bits.Read(4);
      if (submap < 0 || submap >= submaps) return false;
      ++shape->channels[static_cast<std::size_t>(submap)];
    }
  }
  for (long long i = 0; i < submaps; ++i) {
    bits.Skip(1, 8);  // time, unused
    const long long floor = bits.Read(8);
    if (floor < 0 || floor >= r.floorCount) return false;
    const long long residue = bits.Read(8);
    if (residue < 0 || residue >= r.residueCount) return false;
    shape->floor[static_cast<std::size_t>(i)] = static_cast<int>(floor);
    shape->residue[static_cast<std::size_t>(i)] = static_cast<int>(residue);
  }
  return true;
}

bool ReadModes(SetupReader& r) {
  VorbisBits& bits = r.bits;
  const long long count = bits.Read(6) + 1;
  if (count <= 0) return false;
  r.stream.longBlockModes = 0;
  for (long long m = 0; m < count; ++m) {
    r.Cost().bytes += Block(16);
    const long long longBlock = bits.Read(1);
    const long long window = bits.Read(16);
    const long long transform = bits.Read(16);
    const long long mapping = bits.Read(8);
    if (window >= 1 || transform >= 1 || mapping < 0 || mapping >= r.mappingCount) return false;
    if (longBlock == 1) r.stream.longBlockModes |= 1ULL << m;
    r.modeMappings[static_cast<std::size_t>(m)] = static_cast<int>(mapping);
  }
  r.stream.modeCount = static_cast<int>(count);
  return true;
}

// The PCM storage of each channel, the block each packet is decoded into and the transforms of
// the two block sizes, which the decoder makes whatever the set-up declares.
void AddDecoderBuffers(const VorbisStreamHeaders& stream, VorbisSetupCost* decoder) {
  const long long longBlock = stream.blockSizes[1];
  decoder->bytes += 3 * stream.channels * Block(longBlock * 4);
  decoder->steps += 3 * stream.channels * longBlock;
  for (const int size : stream.blockSizes) {
    decoder->bytes += Block(size * 6);
    decoder->steps += size * 30;
  }
}

long long SaturatingProduct(long long a, long long b) {
  return a != 0 && b > LLONG_MAX / a ? LLONG_MAX : a * b;
}

// Each mode's packet at its worst. A packet adds half its block to the sound (half of its own
// and half of the one before), so a second of the mode's packets is the rate over half a block.
void CountDecodeWork(SetupReader& r) {
  VorbisStreamHeaders& stream = r.stream;
  for (int m = 0; m < stream.modeCount; ++m) {
    const int blockSize = stream.blockSizes[(stream.longBlockModes >> m & 1) != 0 ? 1 : 0];
    const long long steps =
        VorbisMappingSteps(r.mappings[static_cast<std::size_t>(r.modeMappings[m])], r.floors.data(),
                           r.residues.data(), stream.channels, blockSize);
    stream.modeSteps[static_cast<std::size_t>(m)] = steps;
    stream.packetSteps = std::max(stream.packetSteps, steps);
    stream.secondSteps =
        std::max(stream.secondSteps, SaturatingProduct(steps, stream.rate) / (blockSize / 2));
  }
}

// The set-up header after its type and name, as _vorbis_unpack_books reads it; the decoder's
// tables count only once the whole header has been read, since libvorbis builds them after.
bool ReadSetup(SetupReader& r) {
  VorbisBits& bits = r.bits;
  VorbisSetupCost books;
  VorbisSetupCost decoder;
  long long keptBooks = 0;
  r.bookCount = static_cast<int>(bits.Read(8) + 1);
  if (r.bookCount <= 0) return false;
  for (int i = 0; i < r.bookCount; ++i) {
    if (!ReadCodebook(r, &r.books[static_cast<std::size_t>(i)])) return false;
    AddCodebookDecoder(r.books[static_cast<std::size_t>(i)], &books);
    keptBooks += KeptCodebookBytes(r.books[static_cast<std::size_t>(i)]);
  }
  const long long times = bits.Read(6) + 1;
  if (times <= 0) return false;
  for (long long i = 0; i < times; ++i)
    if (bits.Read(16) != 0) return false;
  r.floorCount = static_cast<int>(bits.Read(6) + 1);
  if (r.floorCount <= 0) return false;
  for (int i = 0; i < r.floorCount; ++i)
    if (!ReadFloor(r, &r.floors[static_cast<std::size_t>(i)], &decoder)) return false;
  r.residueCount = static_cast<int>(bits.Read(6) + 1);
  if (r.residueCount <= 0) return false;
  for (int i = 0; i < r.residueCount; ++i)
    if (!ReadResidue(r, &r.residues[static_cast<std::size_t>(i)], &decoder)) return false;
  r.mappingCount = static_cast<int>(bits.Read(6) + 1);
  if (r.mappingCount <= 0) return false;
  for (int i = 0; i < r.mappingCount; ++i)
    if (!ReadMapping(r, &r.mappings[static_cast<std::size_t>(i)])) return false;
  if (!ReadModes(r) || bits.Read(1) != 1) return false;
  AddDecoderBuffers(r.stream, &decoder);
  CountDecodeWork(r);
  // The decoder's part is held for one link of a chained file at a time, and so is the scratch of
  // making the codebook tables.
  decoder.decoderBytes = decoder.bytes + books.bytes - keptBooks;
  r.Cost() = AddVorbisSetupCosts(r.Cost(), AddVorbisSetupCosts(books, decoder));
  return true;
}

bool ReadIdentification(VorbisBits& bits, VorbisStreamHeaders* stream) {
  if (bits.Read(32) != 0) return false;
  const long long channels = bits.Read(8);
  const long long rate = bits.Read(32);
  bits.Skip(3, 32);  // bit rates
  const long long shortBits = bits.Read(4);
  const long long longBits = bits.Read(4);
  if (shortBits < 0 || longBits < 0 || rate < 1 || channels < 1 || shortBits < 6 ||
      longBits < shortBits || (1LL << longBits) > kLongestBlock || bits.Read(1) != 1)
    return false;
  *stream = VorbisStreamHeaders{};
  stream->channels = static_cast<int>(channels);
  stream->rate = rate;
  stream->blockSizes[0] = 1 << shortBits;
  stream->blockSizes[1] = 1 << longBits;
  stream->identified = true;
  stream->cost.bytes = Block(kStreamRecordBytes);
  return true;
}

// The comments libvorbis keeps: the vendor, and each comment in a block of its own.
bool ReadComment(VorbisBits& bits, VorbisSetupCost* cost) {
  const long long vendor = bits.ReadInt32();
  if (vendor < 0 || vendor > bits.Size() - 8) return false;
  cost->bytes += Block(vendor + 1);
  cost->steps += vendor;
  bits.Skip(vendor, 8);
  const long long count = bits.ReadInt32();
  if (count < 0 || count > bits.Left() >> 2) return false;
  cost->bytes += Block((count + 1) * 8) + Block((count + 1) * 4);
  for (long long i = 0; i < count; ++i) {
    const long long length = bits.ReadInt32();
    if (length < 0 || length > bits.Left()) return false;
    cost->bytes += Block(length + 1);
    cost->steps += length + kAllocationSteps;
    bits.Skip(length, 8);
  }
  return bits.Read(1) == 1;
}

VorbisHeaderVerdict Judge(const VorbisSetupCost& cost, bool read) {
  if (!VorbisSetupFits(cost)) return VorbisHeaderVerdict::kTooCostly;
  return read ? VorbisHeaderVerdict::kFits : VorbisHeaderVerdict::kUnreadable;
}

// The mode an audio packet names, or -1.
int PacketMode(std::span<const std::uint8_t> packet, const VorbisStreamHeaders& stream) {
  if (!stream.setUp) return -1;
  VorbisBits bits(packet);
  if (bits.Read(1) != 0) return -1;
  const long long mode = bits.Read(IntegerLog(stream.modeCount - 1));
  return mode < 0 || mode >= stream.modeCount ? -1 : static_cast<int>(mode);
}

}  // namespace

long long VorbisSetupSteps(const VorbisSetupCost& cost) {
  return cost.steps + cost.bytes * kFreshByteSteps;
}

bool VorbisSetupFits(const VorbisSetupCost& cost) {
  return cost.bytes <= kVorbisSetupBytesMax && VorbisSetupSteps(cost) <= kVorbisSetupStepsMax &&
         cost.largestCodebook <= kVorbisCodebookEntriesMax;
}

bool VorbisChainFits(const VorbisSetupCost& cost) {
  return cost.bytes <= kVorbisSetupBytesMax && VorbisSetupSteps(cost) <= kVorbisChainStepsMax &&
         cost.largestCodebook <= kVorbisCodebookEntriesMax;
}

VorbisSetupCost AddVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b) {
  return {a.bytes + b.bytes, a.steps + b.steps, std::max(a.largestCodebook, b.largestCodebook),
          a.decoderBytes + b.decoderBytes};
}

VorbisSetupCost ChainVorbisSetupCosts(const VorbisSetupCost& a, const VorbisSetupCost& b) {
  const long long decoderBytes = std::max(a.decoderBytes, b.decoderBytes);
  return {a.bytes - a.decoderBytes + b.bytes - b.decoderBytes + decoderBytes, a.steps + b.steps,
          std::max(a.largestCodebook, b.largestCodebook), decoderBytes};
}

VorbisHeaderVerdict CheckVorbisPacket(std::span<const std::uint8_t> packet,
                                      VorbisStreamHeaders* stream) {
  constexpr std::uint8_t kName[] = {'v', 'o', 'r', 'b', 'i', 's'};
  if (packet.size() < 7 || (packet[0] & 1) == 0 || std::memcmp(&packet[1], kName, 6) != 0)
    return VorbisHeaderVerdict::kFits;
  VorbisBits bits(packet);
  bits.Skip(7, 8);  // the type and the name: libvorbis measures from the packet's start
  // Each header's reading costs a step a byte, whatever it holds.
  stream->cost.steps += static_cast<long long>(packet.size());
  switch (packet[0]) {
    case 1: {
      VorbisStreamHeaders identified;
      if (!ReadIdentification(bits, &identified)) return VorbisHeaderVerdict::kUnreadable;
      *stream = identified;
      return VorbisHeaderVerdict::kFits;
    }
    case 3: {
      if (!stream->identified || stream->commented) return VorbisHeaderVerdict::kUnreadable;
      stream->commented = true;
      const bool read = ReadComment(bits, &stream->cost);
      return Judge(stream->cost, read);
    }
    case 5: {
      if (!stream->commented || stream->setUp) return VorbisHeaderVerdict::kUnreadable;
      SetupReader reader{bits, *stream, {}};
      const bool read = ReadSetup(reader);
      stream->setUp = read;
      if (read && (reader.doomed || !VorbisDecodeFits(*stream)))
        return VorbisHeaderVerdict::kTooCostly;
      return Judge(stream->cost, read);
    }
    default: return VorbisHeaderVerdict::kUnreadable;
  }
}

VorbisHeaderVerdict TakeVorbisDecoderPacket(std::span<const std::uint8_t> packet,
                                            VorbisDecoderHeaders* decoder) {
  if (!decoder->inEffect.setUp) {
    const VorbisHeaderVerdict verdict = CheckVorbisPacket(packet, &decoder->inEffect);
    if (decoder->inEffect.setUp) ++decoder->setUps;
    return verdict;
  }
  // The decoder takes a packet whose first bit is set for a header, and skips an empty one.
  if (packet.empty()) return VorbisHeaderVerdict::kFits;
  if ((packet[0] & 1) == 0) {
    decoder->gathering = false;
    return VorbisHeaderVerdict::kFits;
  }
  if (packet[0] == 1) {
    decoder->gathered = VorbisStreamHeaders{};
    decoder->gathering = true;
  }
  if (!decoder->gathering) return VorbisHeaderVerdict::kFits;
  const VorbisHeaderVerdict verdict = CheckVorbisPacket(packet, &decoder->gathered);
  if (verdict == VorbisHeaderVerdict::kFits && decoder->gathered.setUp) {
    decoder->inEffect = decoder->gathered;
    decoder->gathering = false;
    ++decoder->setUps;
  }
  return verdict;
}

int VorbisPacketBlockSize(std::span<const std::uint8_t> packet, const VorbisStreamHeaders& stream) {
  const int mode = PacketMode(packet, stream);
  return mode < 0 ? -1 : stream.blockSizes[(stream.longBlockModes >> mode & 1) != 0 ? 1 : 0];
}

long long VorbisAudioPacketSteps(std::span<const std::uint8_t> packet,
                                 const VorbisStreamHeaders& stream) {
  const int mode = PacketMode(packet, stream);
  return mode < 0 ? 0 : stream.modeSteps[static_cast<std::size_t>(mode)];
}

bool VorbisDecodeFits(const VorbisStreamHeaders& stream) {
  return stream.packetSteps <= kVorbisPacketStepsMax && stream.secondSteps <= kVorbisSecondStepsMax;
}

long long VorbisDecodeSteps(const VorbisStreamHeaders& stream, long long packets) {
  return SaturatingProduct(packets, stream.packetSteps);
}

bool KeepVorbisDecodePace(VorbisDecodePace* pace, long long packetSteps,
                          std::int64_t packetSoundNs) {
  pace->soundNs =
      std::min<std::int64_t>(pace->soundNs, INT64_MAX - std::max<std::int64_t>(packetSoundNs, 0)) +
      std::max<std::int64_t>(packetSoundNs, 0);
  // Whole seconds and what is left, so that a pace of centuries cannot overflow.
  const long long seconds = pace->soundNs / 1'000'000'000, rest = pace->soundNs % 1'000'000'000;
  const long long allowed = kVorbisDecodeStepsMax +
                            SaturatingProduct(seconds, kVorbisSecondStepsMax) +
                            rest * (kVorbisSecondStepsMax / 1'000'000) / 1'000;
  pace->steps = std::min(pace->steps, LLONG_MAX - packetSteps) + packetSteps;
  return pace->steps <= allowed;
}

std::int64_t VorbisPacketSoundNs(std::span<const std::uint8_t> packet,
                                 const VorbisStreamHeaders& stream) {
  const int block = VorbisPacketBlockSize(packet, stream);
  return block <= 0 || stream.rate <= 0 ? 0 : block / 2 * 1'000'000'000LL / stream.rate;
}
