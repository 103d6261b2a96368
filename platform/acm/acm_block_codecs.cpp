// The block codecs of the compression manager: A-law and µ-law (one byte per sample), IMA ADPCM
// and MS ADPCM (blocks with a header per channel and 4-bit codes), decoded to 16-bit PCM.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/acm/acm_codecs.h"

namespace {

// Reads a little-endian 16-bit value as unsigned; callers cast it to std::int16_t where the field
// is signed.
std::uint16_t Little16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t Clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

// G.711 A-law. The XOR undoes the inversion of alternate bits, the low four bits give the step
// within a segment, and the three bits above pick the segment, each twice the one before. Example:
// 0xAA becomes 0xFF; mantissa 15 gives 240, plus 0x108 is 504, shifted by 6 is 32256, positive
// because the top bit is set.
constexpr std::int16_t DecodeALaw(std::uint8_t code) {
  code ^= 0x55;
  int value = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    value += 8;
  } else {
    value += 0x108;
    value <<= segment - 1;
  }
  return static_cast<std::int16_t>((code & 0x80) ? value : -value);
}

// G.711 µ-law. The code is stored complemented, and the 0x84 bias is removed after the shift.
// Example: 0x00 becomes 0xFF; (15 << 3) + 132 = 252, shifted by 7 is 32256, and with the sign bit
// set 132 - 32256 = -32124. 0xFF decodes to 0.
constexpr std::int16_t DecodeMuLaw(std::uint8_t code) {
  code = static_cast<std::uint8_t>(~code);
  int value = ((code & 0x0F) << 3) + 0x84;
  value <<= (code & 0x70) >> 4;
  return static_cast<std::int16_t>((code & 0x80) ? 0x84 - value : value - 0x84);
}

// A law's 256 codes as the little-endian bytes of their samples, worked out once when the program
// is built: a run of codes then decodes by one look-up each.
using G711Table = std::array<std::array<std::uint8_t, 2>, 256>;

// The tables below are constexpr variables, so they are computed at compile time. Each entry holds
// the sample's two's-complement low byte, then its high byte.
template <std::int16_t (*Decode)(std::uint8_t)>
constexpr G711Table MakeG711Table() {
  G711Table table{};
  for (int code = 0; code < 256; ++code) {
    const auto sample = static_cast<std::uint16_t>(Decode(static_cast<std::uint8_t>(code)));
    table[code] = {static_cast<std::uint8_t>(sample), static_cast<std::uint8_t>(sample >> 8)};
  }
  return table;
}

constexpr G711Table kALawTable = MakeG711Table<DecodeALaw>();
constexpr G711Table kMuLawTable = MakeG711Table<DecodeMuLaw>();

// Any tag other than A-law gets the µ-law table; callers reach this only after IsG711.
const G711Table& G711TableOf(WORD tag) {
  return tag == WAVE_FORMAT_ALAW ? kALawTable : kMuLawTable;
}

// The 89 IMA step sizes, indexed 0 to 88, the range DecodeImaCode clamps the index to.
constexpr std::array<int, 89> kImaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code's three magnitude bits: codes 0 to 3 lower the step index by one, and codes
// 4 to 7 raise it by 2 to 8.
constexpr std::array<int, 8> kImaIndexSteps = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int predictor;
  int index;
};

// The difference is roughly (magnitude + 0.5) × step / 4, built from shifts. Example: step 7 and
// code 5 give 0 + 7 + 1 = 8, which is added because bit 3 is clear, and the index rises by 4.
std::int16_t DecodeImaCode(ImaChannel& channel, int code) {
  const int step = kImaSteps[channel.index];
  int difference = step >> 3;
  if (code & 4) difference += step;
  if (code & 2) difference += step >> 1;
  if (code & 1) difference += step >> 2;
  channel.predictor = std::clamp(
      (code & 8) ? channel.predictor - difference : channel.predictor + difference, -32768, 32767);
  channel.index = std::clamp(channel.index + kImaIndexSteps[code & 7], 0, 88);
  return static_cast<std::int16_t>(channel.predictor);
}

// After the channel headers, each channel has 4-byte groups of eight codes, low nibble first,
// the channels' groups taking turns.
bool DecodeImaBlock(const AcmSourceFormat& format, const std::uint8_t* block, std::int16_t* out) {
  const int channels = format.channels;
  ImaChannel state[2];
  // The state arrays hold two channels, the most DescribeAcmSource allows. Each channel header
  // gives the first sample as a signed 16-bit value and the step index, clamped to 88; its fourth
  // byte is not read.
  for (int c = 0; c < channels; ++c) {
    const std::uint8_t* header = block + 4 * c;
    state[c].predictor = static_cast<std::int16_t>(Little16(header));
    state[c].index = std::min<int>(header[2], 88);
    out[c] = static_cast<std::int16_t>(state[c].predictor);
  }
  const std::uint8_t* data = block + 4 * channels;
  for (int sample = 1; sample < format.samplesPerBlock; ++sample) {
    const int code = sample - 1;
    const int group = code / 8;
    const int within = code % 8;
    for (int c = 0; c < channels; ++c) {
      // Example: stereo, code 9 of the right channel is in group 1 at position 1, so it is in byte
      // (1 × 2 + 1) × 4 + 0 = 12, high nibble. DescribeAcmSource's bound on samplesPerBlock keeps
      // these offsets within nBlockAlign.
      const std::uint8_t byte = data[(group * channels + c) * 4 + within / 2];
      const int nibble = (within & 1) ? byte >> 4 : byte & 0x0F;
      out[sample * channels + c] = DecodeImaCode(state[c], nibble);
    }
  }
  return true;
}

// After each code the delta is scaled by the entry / 256, indexed by the raw 4-bit code.
// Magnitudes near zero shrink it to 230/256, and the largest magnitudes triple it (768).
constexpr std::array<int, 16> kMsAdaptation = {230, 230, 230, 230, 307, 409, 512, 614,
                                               768, 614, 512, 409, 307, 230, 230, 230};

// 768, the largest adaptation entry, is below 1024, so the product in DecodeMsCode stays within an
// int.
constexpr int kLargestMsDelta = INT32_MAX / 1024;

struct MsChannel {
  int coefficient1;
  int coefficient2;
  int delta;
  int sample1;
  int sample2;
};

std::int16_t DecodeMsCode(MsChannel& channel, int code) {
  // Two 16-bit samples times two 16-bit coefficients sum to as much as 2^31: the prediction is
  // made in 64 bits and only the sample is clamped to 16.
  const std::int64_t predicted = (std::int64_t{channel.sample1} * channel.coefficient1 +
                                  std::int64_t{channel.sample2} * channel.coefficient2) >>
                                 8;
  // Example: delta 16 and code 8 give -8 × 16 added to the prediction, and the delta becomes 768 ×
  // 16 >> 8 = 48.
  const int signedCode = code >= 8 ? code - 16 : code;
  const std::int16_t sample = Clamp16(predicted + std::int64_t{signedCode} * channel.delta);
  channel.sample2 = channel.sample1;
  channel.sample1 = sample;
  // A damaged block can raise the step without end; past any real file's steps it stops
  // growing, so that it never overflows.
  channel.delta = std::clamp((kMsAdaptation[code] * channel.delta) >> 8, 16, kLargestMsDelta);
  return sample;
}

// The header holds, channel by channel, the predictor, the delta and the two first samples
// (the older one plays first); then the codes, high nibble first, channels interleaved.
bool DecodeMsBlock(const AcmSourceFormat& format, const std::uint8_t* block, std::int16_t* out) {
  const int channels = format.channels;
  const int sets = static_cast<int>(format.coefficients.size() / 2);
  MsChannel state[2];
  for (int c = 0; c < channels; ++c) {
    const int predictor = block[c];
    // A predictor index past the format's coefficient sets fails the block, and ConvertBlocks
    // stops there.
    if (predictor >= sets) return false;
    state[c].coefficient1 = format.coefficients[2 * predictor];
    state[c].coefficient2 = format.coefficients[2 * predictor + 1];
    // Header offsets: predictor bytes at 0, deltas at `channels`, the samples at 3 × channels and
    // 5 × channels; 7 × channels header bytes in all.
    state[c].delta = static_cast<std::int16_t>(Little16(block + channels + 2 * c));
    state[c].sample1 = static_cast<std::int16_t>(Little16(block + 3 * channels + 2 * c));
    state[c].sample2 = static_cast<std::int16_t>(Little16(block + 5 * channels + 2 * c));
    out[c] = static_cast<std::int16_t>(state[c].sample2);
    out[channels + c] = static_cast<std::int16_t>(state[c].sample1);
  }
  const std::uint8_t* data = block + 7 * channels;
  const int codes = (format.samplesPerBlock - 2) * channels;
  for (int i = 0; i < codes; ++i) {
    const std::uint8_t byte = data[i / 2];
    const int nibble = (i & 1) ? byte & 0x0F : byte >> 4;
    // With two channels, i % channels alternates left and right, matching the interleaved output
    // after each channel's two header samples.
    out[2 * channels + i] = DecodeMsCode(state[i % channels], nibble);
  }
  return true;
}

}  // namespace

bool DescribeAcmSource(const WAVEFORMATEX* format, AcmSourceFormat* out) {
  if (format == nullptr || out == nullptr) return false;
  const WORD channels = format->nChannels;
  // At most two channels, because the decoders' state arrays hold two. A zero rate or block align
  // is refused here, so the stream size calculations never divide by zero.
  if (channels < 1 || channels > 2 || format->nSamplesPerSec == 0 ||
      format->nSamplesPerSec > 200000 || format->nBlockAlign == 0)
    return false;
  // The bytes after the structure are the format's cbSize extra bytes; each case checks cbSize
  // before reading them.
  const auto* extra = reinterpret_cast<const std::uint8_t*>(format) + sizeof(WAVEFORMATEX);
  out->tag = format->wFormatTag;
  out->channels = channels;
  out->rate = format->nSamplesPerSec;
  out->blockAlign = format->nBlockAlign;
  // Cleared so that a reused record keeps no earlier coefficients.
  out->coefficients.clear();
  switch (format->wFormatTag) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      // One byte per sample, so a block is one frame: one code per channel.
      if (format->wBitsPerSample != 8 || format->nBlockAlign != channels) return false;
      out->samplesPerBlock = 1;
      return true;
    case WAVE_FORMAT_IMA_ADPCM: {
      if (format->wBitsPerSample != 4 || format->cbSize < 2) return false;
      // A block must hold the channel headers and at least one 4-byte group per channel. Example:
      // mono with 256-byte blocks allows (256 - 4) × 2 + 1 = 505 samples, and 505 - 1 is a
      // multiple of eight.
      if (format->nBlockAlign < 4 * channels + 4 * channels) return false;
      const int most = (format->nBlockAlign - 4 * channels) * 2 / channels + 1;
      out->samplesPerBlock = Little16(extra);
      // Codes come in groups of eight per channel.
      return out->samplesPerBlock >= 2 && out->samplesPerBlock <= most &&
             (out->samplesPerBlock - 1) % 8 == 0;
    }
    case WAVE_FORMAT_ADPCM: {
      if (format->wBitsPerSample != 4 || format->cbSize < 4) return false;
      if (format->nBlockAlign < 7 * channels) return false;
      // Example: mono with 256-byte blocks allows (256 - 7) × 2 + 2 = 500 samples. Each
      // coefficient pair takes 4 bytes after the two counts.
      const int most = (format->nBlockAlign - 7 * channels) * 2 / channels + 2;
      out->samplesPerBlock = Little16(extra);
      const int sets = Little16(extra + 2);
      if (out->samplesPerBlock < 2 || out->samplesPerBlock > most || sets < 1 ||
          format->cbSize < 4 + 4 * sets)
        return false;
      for (int i = 0; i < 2 * sets; ++i)
        out->coefficients.push_back(static_cast<std::int16_t>(Little16(extra + 4 + 2 * i)));
      return true;
    }
    case WAVE_FORMAT_MPEGLAYER3:
    // MPEG has no fixed block size; its frames go through the MPEG converter that acmStreamOpen
    // opens.
    case WAVE_FORMAT_MPEG: out->samplesPerBlock = 0; return true;
    default: return false;
  }
}

bool IsG711(const AcmSourceFormat& format) {
  return format.tag == WAVE_FORMAT_ALAW || format.tag == WAVE_FORMAT_MULAW;
}

void DecodeG711Codes(const AcmSourceFormat& format, const std::uint8_t* codes, std::size_t count,
                     std::uint8_t* pcm) {
  const G711Table& table = G711TableOf(format.tag);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(pcm + 2 * i, table[codes[i]].data(), 2);
}

// Only the two ADPCM formats are decoded block by block here; any other tag returns false.
bool DecodeAcmBlock(const AcmSourceFormat& format, const std::uint8_t* block, std::int16_t* out) {
  switch (format.tag) {
    case WAVE_FORMAT_IMA_ADPCM: return DecodeImaBlock(format, block, out);
    case WAVE_FORMAT_ADPCM: return DecodeMsBlock(format, block, out);
    default: return false;
  }
}
