// Compressed sound files made by the tests: G.711 and ADPCM WAV files from encoders written here
// (IMA and MS ADPCM, any block size), MP3 files encoded with libmp3lame, and references that do
// not share the engine's code: SoX's decoders for the WAV files, libmpg123 used directly for MP3.
#pragma once

#include <lame/lame.h>
#include <mpg123.h>
#include <sox.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_fixtures.h"

namespace compressed_fixtures {

using sound_fixtures::AddChunk;
using sound_fixtures::Put16;
using sound_fixtures::Put32;
using sound_fixtures::Riff;

// Interleaved 16-bit samples of the moving test chord.
inline std::vector<std::int16_t> ToneSamples(int channels, int rate, int frames) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int16_t>(sound_fixtures::TestTone(i, c, rate) * 30000));
  return out;
}

struct CompressedWave {
  std::uint16_t tag;
  int channels;
  int rate;
  int blockAlign;
  int bits;
  std::vector<std::uint8_t> extra;  // the format's extra bytes
  std::vector<std::uint8_t> data;
};

// Builds a RIFF WAV image with three chunks in this order: "fmt ", then "fact" holding a sample
// count of 0, then "data" holding `w.data` unchanged.
inline std::vector<std::uint8_t> WaveFile(const CompressedWave& w) {
  std::vector<std::uint8_t> format;
  Put16(format, w.tag);
  Put16(format, static_cast<std::uint32_t>(w.channels));
  Put32(format, static_cast<std::uint32_t>(w.rate));
  // Samples per block are read from the first two extra bytes, low byte first, as the ADPCM
  // builders write them. G.711 has no extra bytes, so this is 1. Mono IMA at 22050 Hz with
  // 256-byte blocks has 505 per block, so the byte rate is 22050*256/505 = 11177. The product is
  // taken in long long so rate*blockAlign cannot overflow int.
  const int perBlock = w.extra.size() >= 2 ? w.extra[0] | (w.extra[1] << 8) : 1;
  Put32(format,
        static_cast<std::uint32_t>(static_cast<long long>(w.rate) * w.blockAlign / perBlock));
  Put16(format, static_cast<std::uint32_t>(w.blockAlign));
  Put16(format, static_cast<std::uint32_t>(w.bits));
  Put16(format, static_cast<std::uint32_t>(w.extra.size()));
  format.insert(format.end(), w.extra.begin(), w.extra.end());
  std::vector<std::uint8_t> chunks;
  AddChunk(chunks, "fmt ", format);
  std::vector<std::uint8_t> fact;
  Put32(fact, 0);
  AddChunk(chunks, "fact", fact);
  AddChunk(chunks, "data", w.data);
  return Riff(chunks);
}

// G.711: every code, in turn, on every channel.
inline CompressedWave G711Wave(std::uint16_t tag, int channels, int frames) {
  // Each sample is one byte, so a frame (`blockAlign`) is `channels` bytes at a fixed 8000 Hz.
  CompressedWave w{tag, channels, 8000, channels, 8, {}, {}};
  // 7 is odd, so the low byte of i*7 passes through all 256 values once in every 256 samples
  // before repeating.
  for (int i = 0; i < frames * channels; ++i) w.data.push_back(static_cast<std::uint8_t>(i * 7));
  return w;
}

constexpr std::array<int, 89> kImaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// IMA ADPCM with `blockAlign`-byte blocks; whole blocks only.
inline CompressedWave ImaWave(int channels, int rate, int blockAlign, int blocks) {
  // Each channel's 4-byte header carries one sample, and every other byte carries two 4-bit codes.
  // For mono 256-byte blocks this gives (256-4)*2/1+1 = 505; for stereo 512-byte blocks it gives
  // (512-8)*2/2+1 = 505.
  const int perBlock = (blockAlign - 4 * channels) * 2 / channels + 1;
  const auto pcm = ToneSamples(channels, rate, perBlock * blocks);
  CompressedWave w{0x11, channels, rate, blockAlign, 4, {}, {}};
  Put16(w.extra, static_cast<std::uint32_t>(perBlock));
  const int indexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  for (int b = 0; b < blocks; ++b) {
    const std::size_t start = w.data.size();
    // These arrays hold two entries, so the encoder takes at most two channels.
    int predictor[2], index[2];
    for (int c = 0; c < channels; ++c) {
      predictor[c] = pcm[(b * perBlock) * channels + c];
      // The starting index varies by block and channel. For example, block 3 on channel 1 starts
      // at (33+30)%89 = 63. The header is the predictor (low byte first), the index, then a zero
      // byte.
      index[c] = (b * 11 + c * 30) % 89;
      Put16(w.data, static_cast<std::uint16_t>(predictor[c]));
      w.data.push_back(static_cast<std::uint8_t>(index[c]));
      w.data.push_back(0);
    }
    std::vector<std::uint8_t> codes[2];
    for (int s = 1; s < perBlock; ++s) {
      for (int c = 0; c < channels; ++c) {
        const int step = kImaSteps[index[c]];
        int diff = pcm[(b * perBlock + s) * channels + c] - predictor[c];
        int code = 0;
        if (diff < 0) {
          code = 8;
          diff = -diff;
        }
        // The quantizer tracks the decoder's reconstruction: delta adds back the part of the step
        // that each set bit stands for. With step 7 and diff 10: 10>=7 sets 4 and leaves 3; 3>=3
        // sets 2 and leaves 0; 0<1 leaves bit 1 clear. The result is code 6 and delta 0+7+3 = 10.
        int delta = step >> 3;
        if (diff >= step) code |= 4, diff -= step, delta += step;
        if (diff >= step >> 1) code |= 2, diff -= step >> 1, delta += step >> 1;
        if (diff >= step >> 2) code |= 1, delta += step >> 2;
        predictor[c] =
            std::clamp((code & 8) ? predictor[c] - delta : predictor[c] + delta, -32768, 32767);
        index[c] = std::clamp(index[c] + indexSteps[code & 7], 0, 88);
        codes[c].push_back(static_cast<std::uint8_t>(code));
      }
    }
    // Each group takes eight codes from each channel in turn, four bytes per channel, with the
    // earlier code in the low nibble. For mono 256-byte blocks, 504 codes make 63 groups, and 252
    // bytes plus the 4-byte header fill the block.
    for (std::size_t group = 0; group * 8 < codes[0].size(); ++group)
      for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 4; ++k)
          w.data.push_back(static_cast<std::uint8_t>(codes[c][group * 8 + 2 * k] |
                                                     (codes[c][group * 8 + 2 * k + 1] << 4)));
    // Pads with zeros, or trims, to exactly `blockAlign`, so block b always starts at
    // b*blockAlign.
    w.data.resize(start + static_cast<std::size_t>(blockAlign), 0);
  }
  return w;
}

constexpr int kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                       {240, 0}, {460, -208}, {392, -232}};

// MS ADPCM with `blockAlign`-byte blocks, each block with another predictor set.
inline CompressedWave MsAdpcmWave(int channels, int rate, int blockAlign, int blocks) {
  // The header per channel is 7 bytes: the set, delta, and two 16-bit samples. The two samples
  // count toward the block. Mono 256-byte blocks hold (256-7)*2+2 = 500 samples.
  const int perBlock = (blockAlign - 7 * channels) * 2 / channels + 2;
  const auto pcm = ToneSamples(channels, rate, perBlock * blocks);
  CompressedWave w{0x02, channels, rate, blockAlign, 4, {}, {}};
  Put16(w.extra, static_cast<std::uint32_t>(perBlock));
  Put16(w.extra, 7);
  for (const auto& pair : kMsCoefficients) {
    Put16(w.extra, static_cast<std::uint16_t>(pair[0]));
    Put16(w.extra, static_cast<std::uint16_t>(pair[1]));
  }
  // Indexed by the 4-bit code's bit pattern and scaled by 256, so 230 shrinks delta and 768
  // triples it.
  const int adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                              768, 614, 512, 409, 307, 230, 230, 230};
  for (int b = 0; b < blocks; ++b) {
    const std::size_t start = w.data.size();
    auto at = [&](int s, int c) {
      return static_cast<int>(pcm[(b * perBlock + s) * channels + c]);
    };
    int set[2], delta[2], s1[2], s2[2];
    for (int c = 0; c < channels; ++c) {
      // The predictor set and the starting delta vary by block and channel. Block 2 on channel 1
      // gets set 3 and delta 16+40*3 = 136.
      set[c] = (b + c) % 7;
      delta[c] = 16 + 40 * ((b + c) % 5);
      s2[c] = at(0, c);
      s1[c] = at(1, c);
    }
    // The header is grouped by field, with every channel's value for one field before the next
    // field. The later sample s1 is written before s2.
    for (int c = 0; c < channels; ++c) w.data.push_back(static_cast<std::uint8_t>(set[c]));
    for (int c = 0; c < channels; ++c) Put16(w.data, static_cast<std::uint16_t>(delta[c]));
    for (int c = 0; c < channels; ++c) Put16(w.data, static_cast<std::uint16_t>(s1[c]));
    for (int c = 0; c < channels; ++c) Put16(w.data, static_cast<std::uint16_t>(s2[c]));
    std::vector<int> codes;
    for (int s = 2; s < perBlock; ++s) {
      for (int c = 0; c < channels; ++c) {
        const int predicted =
            (s1[c] * kMsCoefficients[set[c]][0] + s2[c] * kMsCoefficients[set[c]][1]) >> 8;
        // Division truncates toward zero, and the clamp fits a signed 4-bit code. For example,
        // with sample 500, predicted 300 and delta 16, 200/16 = 12 clamps to 7, and the
        // reconstruction is 412.
        int code = (at(s, c) - predicted) / delta[c];
        code = std::clamp(code, -8, 7);
        const int sample = std::clamp(predicted + code * delta[c], -32768, 32767);
        s2[c] = s1[c];
        s1[c] = sample;
        // The two's-complement low nibble, so -3 becomes 13. Adaptation is indexed by this
        // pattern, not by the signed code.
        const int nibble = code & 0x0F;
        delta[c] = std::max((adaptation[nibble] * delta[c]) >> 8, 16);
        codes.push_back(nibble);
      }
    }
    // The earlier code goes in the high nibble. An odd count leaves the last low nibble zero. Mono
    // blocks of 256 bytes hold 498 codes in 249 bytes.
    for (std::size_t i = 0; i < codes.size(); i += 2)
      w.data.push_back(
          static_cast<std::uint8_t>((codes[i] << 4) | (i + 1 < codes.size() ? codes[i + 1] : 0)));
    w.data.resize(start + static_cast<std::size_t>(blockAlign), 0);
  }
  return w;
}

// At least `seconds` of silence at `rate` Hz, mono, as a compressed WAV file: IMA or MS ADPCM in
// 256-byte blocks (all-zero blocks decode to silence in both), A-law or µ-law.
inline std::vector<std::uint8_t> SilentWaveFile(std::uint16_t tag, int rate, int seconds) {
  // The default serves G.711: one byte per frame at 8 bits.
  CompressedWave w{tag, 1, rate, 1, 8, {}, {}};
  int perBlock = 1;
  if (tag == 0x11) {
    w.blockAlign = 256;
    w.bits = 4;
    perBlock = (256 - 4) * 2 + 1;
    Put16(w.extra, static_cast<std::uint32_t>(perBlock));
  } else if (tag == 0x02) {
    // With zero blocks, this yields only the MS fields and extra bytes (samples per block and the
    // coefficient table); the data is filled below.
    w = MsAdpcmWave(1, rate, 256, 0);
    perBlock = (256 - 7) * 2 + 2;
  }
  const long long frames = static_cast<long long>(rate) * seconds;
  // Rounds up to whole blocks. For IMA, 22050*3 = 66150 frames need 131 blocks of 505; for G.711,
  // blocks equal frames.
  const long long blocks = (frames + perBlock - 1) / perBlock;
  // One byte per tag fills the whole data. The two ADPCM tags, and any other tag, get zero bytes.
  const std::uint8_t silence = tag == 0x06 ? 0xD5 : tag == 0x07 ? 0xFF : 0;
  w.data.assign(static_cast<std::size_t>(blocks * w.blockAlign), silence);
  return WaveFile(w);
}

// SoX's own decode of a WAV file on disk, as 16-bit samples.
inline std::vector<std::int16_t> DecodeSoxFile(const std::string& path) {
  // Set up once per process on first call. If set-up fails, every call returns no samples.
  static const bool ready = [] {
    sox_globals.verbosity = 0;
    return sox_init() == SOX_SUCCESS && sox_format_init() == SOX_SUCCESS;
  }();
  std::vector<std::int16_t> out;
  sox_format_t* in = ready ? sox_open_read(path.c_str(), nullptr, nullptr, "wav") : nullptr;
  if (in == nullptr) return out;
  sox_sample_t buffer[4096];
  size_t got;
  while ((got = sox_read(in, buffer, 4096)) > 0)
    for (size_t i = 0; i < got; ++i) out.push_back(static_cast<std::int16_t>(buffer[i] >> 16));
  sox_close(in);
  return out;
}

inline std::string WriteTemporaryFile(const std::string& name,
                                      const std::vector<std::uint8_t>& bytes) {
  // The process id in the name keeps test processes running at once from sharing a file. The path
  // is relative to the working directory.
  const std::string path = name + "_" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

inline std::vector<std::int16_t> DecodeWithSox(const std::vector<std::uint8_t>& file) {
  const std::string path = WriteTemporaryFile("sox_reference.wav", file);
  auto out = DecodeSoxFile(path);
  std::remove(path.c_str());
  return out;
}

// The plain options for EncodeMp3; `silent` feeds zeros in place of the chord.
struct Mp3Options {
  int channels;
  int rate;
  int frames;
  bool vbr;
  int kbps = 128;  // constant bit rates only
  bool silent = false;
};

// An MP3 file of the test chord encoded by libmp3lame; a VBR file starts with its info frame.
inline std::vector<std::uint8_t> EncodeMp3(const Mp3Options& o) {
  lame_global_flags* lame = lame_init();
  lame_set_num_channels(lame, o.channels);
  lame_set_in_samplerate(lame, o.rate);
  lame_set_out_samplerate(lame, o.rate);
  lame_set_mode(lame, o.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(lame, 7);
  if (o.vbr) {
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, 4);
  } else {
    lame_set_brate(lame, o.kbps);
    // Constant-rate files get no info frame, so their first frame is audio.
    lame_set_bWriteVbrTag(lame, 0);
  }
  lame_init_params(lame);
  const auto pcm = o.silent
                       ? std::vector<std::int16_t>(static_cast<std::size_t>(o.frames) * o.channels)
                       : ToneSamples(o.channels, o.rate, o.frames);
  // LAME takes one array per channel. For mono, both arrays hold channel 0; otherwise they hold
  // the first and last channels.
  std::vector<std::int16_t> left, right;
  for (int i = 0; i < o.frames; ++i) {
    left.push_back(pcm[i * o.channels]);
    right.push_back(pcm[i * o.channels + o.channels - 1]);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(o.frames) * 5 / 4 + 7200 + 16384);
  int n = lame_encode_buffer(lame, left.data(), right.data(), o.frames, out.data(),
                             static_cast<int>(out.size()));
  // The flush appends the encoder's buffered frames after the n bytes already written.
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(static_cast<std::size_t>(n));
  // The info frame is only complete after the flush. It is copied over the start of the stream, at
  // most the stream's length.
  if (o.vbr) {
    unsigned char tag[4096];
    const size_t tagBytes = lame_get_lametag_frame(lame, tag, sizeof tag);
    std::copy(tag, tag + std::min(tagBytes, out.size()), out.begin());
  }
  lame_close(lame);
  return out;
}

// libmpg123 used directly: every frame decoded, no gapless trimming, the info frame as audio.
inline std::vector<std::int16_t> DecodeWithMpg123(const std::vector<std::uint8_t>& file) {
  mpg123_init();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  // `MPG123_IGNORE_INFOFRAME` makes the info frame decode as audio rather than be skipped.
  mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
  mpg123_open_feed(handle);
  // The whole file is fed at once. The loop ends on the first result other than OK or a new
  // format, such as running out of fed data.
  mpg123_feed(handle, file.data(), file.size());
  std::vector<std::int16_t> out;
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(handle, &number, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) break;
    // Output bytes are read as little-endian 16-bit pairs; a trailing odd byte is skipped.
    for (size_t i = 0; i + 1 < bytes; i += 2)
      out.push_back(static_cast<std::int16_t>(audio[i] | (audio[i + 1] << 8)));
  }
  mpg123_delete(handle);
  return out;
}

// A 10-byte ID3v2 header with the given size bytes and a body of that many bytes.
inline std::vector<std::uint8_t> Id3v2Tag(std::array<std::uint8_t, 4> size, int body) {
  // Version 3, revision 0, no flags. The four size bytes are written as given, not computed from
  // `body`.
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0, size[0], size[1], size[2], size[3]};
  tag.resize(tag.size() + static_cast<std::size_t>(body), 0);
  return tag;
}

inline std::vector<std::uint8_t> Id3v1Tag() {
  // 128 bytes: "TAG" followed by spaces.
  std::vector<std::uint8_t> tag(128, ' ');
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  return tag;
}

inline std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes) {
  // Little-endian pairs; an odd last byte is dropped.
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

}  // namespace compressed_fixtures
