// Readers of the few header fields that size a decoder's frames, in VP8, VP9 and Theora, read as
// their decoders read them, and judged against the movie bounds: 4096 x 4096 pixels and 64 MiB a
// frame in the decoder's own format.
#include "platform/costs/coded_frame_size.h"

#include <algorithm>
#include <cstring>

namespace {

// Bits most significant first, as VP9's uncompressed header and Theora's headers are written; a
// read past the end marks the reader, as it makes the decoder give up.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t Read(int bits) {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
      if (position_ >= bytes_.size() * 8) {
        overrun_ = true;
        return 0;
      }
      const std::uint8_t byte = bytes_[position_ / 8];
      value = value << 1 | ((byte >> (7 - position_ % 8)) & 1);
      ++position_;
    }
    return value;
  }
  bool Overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

CodedFrameVerdict Worse(CodedFrameVerdict a, CodedFrameVerdict b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// The bit depth, colour space and subsampling of a VP9 key frame, or of an intra-only frame past
// profile 0; false where the decoder refuses them.
bool ReadVp9ColorConfig(BitReader& bits, int profile, Vp9StreamFormat* format) {
  format->bitDepth = profile >= 2 ? (bits.Read(1) != 0 ? 12 : 10) : 8;
  constexpr std::uint32_t kRgb = 7;
  const bool fourFourFourAllowed = profile == 1 || profile == 3;
  if (bits.Read(3) != kRgb) {
    bits.Read(1);  // colour range
    if (!fourFourFourAllowed) {
      format->subsamplingX = format->subsamplingY = 1;
      return true;
    }
    format->subsamplingX = static_cast<int>(bits.Read(1));
    format->subsamplingY = static_cast<int>(bits.Read(1));
    return !(format->subsamplingX == 1 && format->subsamplingY == 1) && bits.Read(1) == 0;
  }
  format->subsamplingX = format->subsamplingY = 0;
  return fourFourFourAllowed && bits.Read(1) == 0;
}

// One VP9 frame's uncompressed header, as far as its size.
CodedFrameVerdict CheckVp9Frame(std::span<const std::uint8_t> frame, Vp9StreamFormat* format) {
  BitReader bits(frame);
  if (frame.empty() || bits.Read(2) != 2) return CodedFrameVerdict::kUnreadable;
  int profile = static_cast<int>(bits.Read(1));
  profile |= static_cast<int>(bits.Read(1)) << 1;
  if (profile == 3 && bits.Read(1) != 0) return CodedFrameVerdict::kUnreadable;
  if (bits.Read(1) != 0)  // shows a frame already made
    return bits.Overrun() ? CodedFrameVerdict::kUnreadable : CodedFrameVerdict::kFits;
  const bool keyFrame = bits.Read(1) == 0;
  const bool showFrame = bits.Read(1) != 0;
  const bool errorResilient = bits.Read(1) != 0;
  constexpr std::uint32_t kSyncCode = 0x498342;
  bool sizeGiven = true;
  if (keyFrame) {
    if (bits.Read(24) != kSyncCode || !ReadVp9ColorConfig(bits, profile, format))
      return CodedFrameVerdict::kUnreadable;
  } else {
    const bool intraOnly = !showFrame && bits.Read(1) != 0;
    if (!errorResilient) bits.Read(2);  // which frame context to reset
    if (intraOnly) {
      if (bits.Read(24) != kSyncCode) return CodedFrameVerdict::kUnreadable;
      if (profile > 0) {
        if (!ReadVp9ColorConfig(bits, profile, format)) return CodedFrameVerdict::kUnreadable;
      } else {
        *format = Vp9StreamFormat{};
      }
      bits.Read(8);  // the reference slots it refreshes
    } else {
      bits.Read(8);
      bits.Read(3 * 4);  // three references, each a slot and a sign bias
      // A frame the size of a reference it names: every reference was judged when it was made.
      for (int i = 0; i < 3 && sizeGiven; ++i) sizeGiven = bits.Read(1) == 0;
    }
  }
  if (!sizeGiven) return bits.Overrun() ? CodedFrameVerdict::kUnreadable : CodedFrameVerdict::kFits;
  const long long width = bits.Read(16) + 1LL;
  const long long height = bits.Read(16) + 1LL;
  if (bits.Overrun()) return CodedFrameVerdict::kUnreadable;
  const int sampleBytes = format->bitDepth > 8 ? 2 : 1;
  return JudgeFrame(
      width, height,
      PlanarFrameBytes(width, height, sampleBytes, format->subsamplingX, format->subsamplingY));
}

// The marker byte that ends a VP9 frame index, and begins it too.
bool IsVp9IndexMarker(std::uint8_t byte) { return (byte & 0xE0) == 0xC0; }

}  // namespace

long long PlanarFrameBytes(long long width, long long height, int sampleBytes, int subsamplingX,
                           int subsamplingY) {
  const long long chromaWidth = (width + subsamplingX) >> subsamplingX;
  const long long chromaHeight = (height + subsamplingY) >> subsamplingY;
  return (width * height + 2 * chromaWidth * chromaHeight) * sampleBytes;
}

CodedFrameVerdict JudgeFrame(long long width, long long height, long long bytes) {
  if (width <= 0 || height <= 0) return CodedFrameVerdict::kUnreadable;
  return width * height > kMovieFramePixelsMax || bytes > kMovieFrameBytesMax
             ? CodedFrameVerdict::kTooLarge
             : CodedFrameVerdict::kFits;
}

CodedFrameVerdict CheckVp8Frame(std::span<const std::uint8_t> frame) {
  if (frame.empty() || (frame[0] & 1) != 0) return CodedFrameVerdict::kFits;
  // A key frame: a 3-byte tag, the start code, then width and height of 14 bits and a 2-bit
  // upscaling each, which the decoder leaves to the program.
  constexpr std::uint8_t kStartCode[] = {0x9D, 0x01, 0x2A};
  if (frame.size() < 10 || std::memcmp(frame.data() + 3, kStartCode, 3) != 0)
    return CodedFrameVerdict::kUnreadable;
  const long long width = (frame[6] | frame[7] << 8) & 0x3FFF;
  const long long height = (frame[8] | frame[9] << 8) & 0x3FFF;
  return JudgeFrame(width, height, PlanarFrameBytes(width, height, 1, 1, 1));
}

bool HasVp9FrameIndex(std::span<const std::uint8_t> packet) {
  return !packet.empty() && IsVp9IndexMarker(packet.back());
}

void Vp9SingleFrameIndex(std::uint32_t frameBytes,
                         std::uint8_t (&index)[kVp9SingleFrameIndexBytes]) {
  // One frame, its size in four bytes.
  constexpr std::uint8_t kMarker = 0xC0 | 3 << 3;
  index[0] = kMarker;
  for (int i = 0; i < 4; ++i) index[1 + i] = static_cast<std::uint8_t>(frameBytes >> (8 * i));
  index[5] = kMarker;
}

CodedFrameVerdict CheckVp9Packet(std::span<const std::uint8_t> packet, Vp9StreamFormat* format) {
  if (!HasVp9FrameIndex(packet)) return CheckVp9Frame(packet, format);
  const std::uint8_t marker = packet.back();
  const std::size_t frames = (marker & 7) + 1;
  const std::size_t sizeBytes = ((marker >> 3) & 3) + 1;
  const std::size_t indexBytes = 2 + sizeBytes * frames;
  if (packet.size() < indexBytes || packet[packet.size() - indexBytes] != marker)
    return CodedFrameVerdict::kUnreadable;
  const std::uint8_t* sizes = packet.data() + packet.size() - indexBytes + 1;
  CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
  std::size_t at = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    std::size_t bytes = 0;
    for (std::size_t b = 0; b < sizeBytes; ++b)
      bytes |= static_cast<std::size_t>(sizes[i * sizeBytes + b]) << (8 * b);
    // The decoder stops at a frame that runs past the packet; the frames before it are made.
    if (bytes > packet.size() - at) return Worse(verdict, CodedFrameVerdict::kUnreadable);
    verdict = Worse(verdict, CheckVp9Frame(packet.subspan(at, bytes), format));
    at += bytes;
  }
  return verdict;
}

CodedFrameVerdict CheckTheoraPacket(std::span<const std::uint8_t> packet) {
  constexpr std::uint8_t kIdentification[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  if (packet.size() < sizeof(kIdentification) ||
      std::memcmp(packet.data(), kIdentification, sizeof(kIdentification)) != 0)
    return CodedFrameVerdict::kFits;
  constexpr std::size_t kIdentificationBytes = 42;
  if (packet.size() < kIdentificationBytes) return CodedFrameVerdict::kUnreadable;
  const long long width = (packet[10] << 8 | packet[11]) * 16LL;
  const long long height = (packet[12] << 8 | packet[13]) * 16LL;
  // Pixel format: 0 is 4:2:0, 2 is 4:2:2, 3 is 4:4:4; 1 is reserved and refused by the decoder.
  const int pixelFormat = (packet[41] >> 3) & 3;
  if (pixelFormat == 1) return CodedFrameVerdict::kUnreadable;
  const int subsamplingX = pixelFormat == 3 ? 0 : 1;
  const int subsamplingY = pixelFormat == 0 ? 1 : 0;
  return JudgeFrame(width, height, PlanarFrameBytes(width, height, 1, subsamplingX, subsamplingY));
}

CodedFrameVerdict CheckTheoraHeadersWithin(std::span<const std::uint8_t> bytes) {
  CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
  constexpr std::uint8_t kFirst = 0x80;
  for (auto at = std::find(bytes.begin(), bytes.end(), kFirst); at != bytes.end();
       at = std::find(at + 1, bytes.end(), kFirst))
    verdict = Worse(verdict, CheckTheoraPacket(bytes.subspan(at - bytes.begin())));
  return verdict;
}
