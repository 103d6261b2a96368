// The frame sizes read from VP8, VP9 and Theora headers made here bit by bit: what the decoder
// would make is judged against the movie bounds in pixels and in bytes of its own format, and a
// header cut short or damaged is unreadable.
#include "platform/costs/coded_frame_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits most significant first, as VP9 and Theora write them.
class BitWriter {
 public:
  BitWriter& Put(int count, std::uint32_t value) {
    for (int i = count - 1; i >= 0; --i, ++bits_) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i & 1) != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
    }
    return *this;
  }
  // The header and a few bytes of frame data after it.
  Bytes Frame() const {
    Bytes frame = bytes_;
    frame.insert(frame.end(), 8, 0x55);
    return frame;
  }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

BitWriter Vp9Start(int profile) {
  BitWriter bits;
  bits.Put(2, 2).Put(1, profile & 1).Put(1, profile >> 1);
  if (profile == 3) bits.Put(1, 0);
  return bits;
}

// A VP9 key frame; profiles 1 and 3 give their subsampling, profiles 2 and 3 their bit depth (10
// or 12).
Bytes Vp9KeyFrame(int profile, int width, int height, int bitDepth = 8, int subsamplingX = 1,
                  int subsamplingY = 1) {
  BitWriter bits = Vp9Start(profile);
  bits.Put(1, 0).Put(1, 0).Put(1, 1).Put(1, 0).Put(24, 0x498342);
  if (profile >= 2) bits.Put(1, bitDepth == 12 ? 1 : 0);
  bits.Put(3, 1).Put(1, 0);  // BT.601, studio range
  if (profile == 1 || profile == 3) bits.Put(1, subsamplingX).Put(1, subsamplingY).Put(1, 0);
  return bits.Put(16, width - 1).Put(16, height - 1).Frame();
}

// A VP9 inter frame whose size is its first reference's (width 0) or given.
Bytes Vp9InterFrame(int profile, int width = 0, int height = 0) {
  BitWriter bits = Vp9Start(profile);
  bits.Put(1, 0).Put(1, 1).Put(1, 1).Put(1, 1);  // inter, shown, error resilient
  bits.Put(8, 1).Put(12, 0);
  if (width == 0) return bits.Put(1, 1).Frame();
  return bits.Put(3, 0).Put(16, width - 1).Put(16, height - 1).Frame();
}

// An intra-only frame of profile 0: 8-bit 4:2:0 whatever came before.
Bytes Vp9IntraOnlyFrame(int width, int height) {
  BitWriter bits = Vp9Start(0);
  bits.Put(1, 0).Put(1, 1).Put(1, 0).Put(1, 0);  // inter, hidden, not error resilient
  bits.Put(1, 1).Put(2, 0).Put(24, 0x498342).Put(8, 1);
  return bits.Put(16, width - 1).Put(16, height - 1).Frame();
}

Bytes Vp9ShowExisting() { return Vp9Start(0).Put(1, 1).Put(3, 2).Frame(); }

// Frames in one packet behind an index of 4-byte sizes.
Bytes Superframe(const std::vector<Bytes>& frames) {
  Bytes packet;
  const auto marker = static_cast<std::uint8_t>(0xC0 | 3 << 3 | (frames.size() - 1));
  Bytes index{marker};
  for (const Bytes& frame : frames) {
    packet.insert(packet.end(), frame.begin(), frame.end());
    for (int i = 0; i < 4; ++i) index.push_back(static_cast<std::uint8_t>(frame.size() >> (8 * i)));
  }
  index.push_back(marker);
  packet.insert(packet.end(), index.begin(), index.end());
  return packet;
}

Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

const char* Name(CodedFrameVerdict verdict) {
  switch (verdict) {
    case CodedFrameVerdict::kFits: return "fits";
    case CodedFrameVerdict::kTooLarge: return "too large";
    case CodedFrameVerdict::kUnreadable: return "unreadable";
  }
  return "?";
}

TEST(CodedFrameSize, Vp8KeyFramesGiveTheSize) {
  const auto key = [](int width, int height, std::size_t size = 16) {
    Bytes frame{0x50, 0x02, 0x00, 0x9D, 0x01, 0x2A};
    for (int side : {width, height}) {
      frame.push_back(static_cast<std::uint8_t>(side & 0xFF));
      frame.push_back(static_cast<std::uint8_t>(side >> 8));
    }
    frame.resize(size, 0x55);
    return frame;
  };
  Bytes badStartCode = key(64, 64);
  badStartCode[4] = 0x02;
  Bytes scaled = key(4096, 4096);
  scaled[7] |= 0xC0;  // upscaling, which the decoder leaves to the program
  const struct {
    const char* name;
    Bytes frame;
    CodedFrameVerdict verdict;
  } cases[] = {
      {"4096 x 4096", key(4096, 4096), CodedFrameVerdict::kFits},
      {"4096 x 4096, upscaling asked", scaled, CodedFrameVerdict::kFits},
      {"4096 x 4097", key(4096, 4097), CodedFrameVerdict::kTooLarge},
      {"16383 x 16383", key(16383, 16383), CodedFrameVerdict::kTooLarge},
      {"an inter frame", {0x51, 0x02, 0x00, 0xFF, 0xFF, 0xFF}, CodedFrameVerdict::kFits},
      {"a key frame of 9 bytes", key(64, 64, 9), CodedFrameVerdict::kUnreadable},
      {"a key frame without its start code", badStartCode, CodedFrameVerdict::kUnreadable},
      {"a key frame 0 pixels wide", key(0, 64), CodedFrameVerdict::kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(Name(CheckVp8Frame(c.frame)), Name(c.verdict));
  }
}

// Each case is a run of packets through one stream; the verdict is the last packet's.
TEST(CodedFrameSize, Vp9FramesAreJudgedInTheFormatTheirStreamSet) {
  const Bytes large = Vp9KeyFrame(0, 16384, 16384);
  Bytes cut = Vp9KeyFrame(0, 64, 64);
  cut.resize(6);
  Bytes brokenIndex = Superframe({Vp9KeyFrame(0, 64, 64)});
  brokenIndex[brokenIndex.size() - 1] ^= 1;
  Bytes overrunningIndex = Superframe({Vp9KeyFrame(0, 64, 64), Vp9InterFrame(0)});
  overrunningIndex[overrunningIndex.size() - 2] = 0x10;  // the second frame's size, 256 MiB
  const struct {
    const char* name;
    std::vector<Bytes> packets;
    CodedFrameVerdict verdict;
  } cases[] = {
      {"8-bit 4:2:0, 4096 x 4096", {Vp9KeyFrame(0, 4096, 4096)}, CodedFrameVerdict::kFits},
      {"8-bit 4:2:0, 4096 x 4097", {Vp9KeyFrame(0, 4096, 4097)}, CodedFrameVerdict::kTooLarge},
      {"10-bit 4:2:0, 4096 x 4096 (48 MiB)",
       {Vp9KeyFrame(2, 4096, 4096, 10)},
       CodedFrameVerdict::kFits},
      {"8-bit 4:4:4, 4096 x 4096 (48 MiB)",
       {Vp9KeyFrame(1, 4096, 4096, 8, 0, 0)},
       CodedFrameVerdict::kFits},
      {"12-bit 4:4:4, 4096 x 2730 (64 MiB less 16 KiB)",
       {Vp9KeyFrame(3, 4096, 2730, 12, 0, 0)},
       CodedFrameVerdict::kFits},
      {"12-bit 4:4:4, 4096 x 2731 (64 MiB and 8 KiB)",
       {Vp9KeyFrame(3, 4096, 2731, 12, 0, 0)},
       CodedFrameVerdict::kTooLarge},
      {"an inter frame of a reference's size", {Vp9InterFrame(0)}, CodedFrameVerdict::kFits},
      {"an inter frame that gives its size in the 12-bit 4:4:4 its key frame set",
       {Vp9KeyFrame(3, 64, 64, 12, 0, 0), Vp9InterFrame(3, 4096, 2731)},
       CodedFrameVerdict::kTooLarge},
      {"an intra-only frame of profile 0 is 8-bit 4:2:0 again",
       {Vp9KeyFrame(3, 64, 64, 12, 0, 0), Vp9IntraOnlyFrame(4096, 4096)},
       CodedFrameVerdict::kFits},
      {"a frame shown again", {Vp9ShowExisting()}, CodedFrameVerdict::kFits},
      {"a hidden frame too large behind a small one",
       {Superframe({Vp9KeyFrame(0, 64, 64), large})},
       CodedFrameVerdict::kTooLarge},
      {"a packet without an index is one frame, whatever follows its header",
       {Joined(Vp9KeyFrame(0, 64, 64), large)},
       CodedFrameVerdict::kFits},
      {"an index whose first marker is not its last",
       {brokenIndex},
       CodedFrameVerdict::kUnreadable},
      {"an index whose frames run past the packet",
       {overrunningIndex},
       CodedFrameVerdict::kUnreadable},
      {"a header cut short", {cut}, CodedFrameVerdict::kUnreadable},
      {"profile 1 in profile 0's 4:2:0",
       {Vp9KeyFrame(1, 64, 64, 8, 1, 1)},
       CodedFrameVerdict::kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vp9StreamFormat format;
    CodedFrameVerdict verdict = CodedFrameVerdict::kFits;
    for (const Bytes& packet : c.packets) verdict = CheckVp9Packet(packet, &format);
    EXPECT_STREQ(Name(verdict), Name(c.verdict));
  }
}

// The decoder splits a packet by its index, or else frame after frame from where each one's data
// ended: a packet given the index of one frame is decoded as the one frame that was judged.
TEST(CodedFrameSize, APacketWithoutAnIndexIsGivenOneOfItsOwnFrame) {
  const Bytes packet = Joined(Vp9KeyFrame(0, 64, 64), Vp9KeyFrame(0, 16384, 16384));
  ASSERT_FALSE(HasVp9FrameIndex(packet));
  std::uint8_t index[kVp9SingleFrameIndexBytes];
  Vp9SingleFrameIndex(static_cast<std::uint32_t>(packet.size()), index);
  const Bytes indexed = Joined(packet, Bytes(std::begin(index), std::end(index)));
  EXPECT_EQ(indexed, Superframe({packet}));
  EXPECT_TRUE(HasVp9FrameIndex(indexed));
  Vp9StreamFormat format;
  EXPECT_STREQ(Name(CheckVp9Packet(indexed, &format)), Name(CodedFrameVerdict::kFits));
}

TEST(CodedFrameSize, TheoraIdentificationHeadersGiveTheCodedFrame) {
  // Macroblocks each way, the picture inside them, and the pixel format (0 4:2:0, 1 reserved,
  // 2 4:2:2, 3 4:4:4).
  const auto header = [](int wide, int high, int pixelFormat, std::size_t size = 42) {
    BitWriter bits;
    for (char c : std::string("\x80theora", 7)) bits.Put(8, static_cast<std::uint8_t>(c));
    bits.Put(8, 3).Put(8, 2).Put(8, 1).Put(16, wide).Put(16, high).Put(24, 64).Put(24, 64);
    bits.Put(8, 0).Put(8, 0).Put(32, 10).Put(32, 1).Put(24, 1).Put(24, 1).Put(8, 0).Put(24, 0);
    bits.Put(6, 48).Put(5, 6).Put(2, pixelFormat).Put(3, 0);
    Bytes packet = bits.Frame();
    packet.resize(size);
    return packet;
  };
  const Bytes laced = Joined({0x02, 0x2A, 0x00}, header(65535, 4, 0));
  const struct {
    const char* name;
    Bytes bytes;
    CodedFrameVerdict verdict;
  } cases[] = {
      {"4096 x 4096, 4:2:0", header(256, 256, 0), CodedFrameVerdict::kFits},
      {"4096 x 4096, 4:4:4 (48 MiB)", header(256, 256, 3), CodedFrameVerdict::kFits},
      {"4096 x 4112", header(256, 257, 2), CodedFrameVerdict::kTooLarge},
      {"1048560 x 64 around a 64 x 64 picture", header(65535, 4, 0), CodedFrameVerdict::kTooLarge},
      {"the reserved pixel format", header(4, 4, 1), CodedFrameVerdict::kUnreadable},
      {"a header of 41 bytes", header(4, 4, 0, 41), CodedFrameVerdict::kUnreadable},
      {"a comment header", {0x81, 't', 'h', 'e', 'o', 'r', 'a', 0xFF}, CodedFrameVerdict::kFits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(Name(CheckTheoraPacket(c.bytes)), Name(c.verdict));
  }
  // Headers kept in a stream description, behind lengths of their own.
  EXPECT_STREQ(Name(CheckTheoraHeadersWithin(laced)), Name(CodedFrameVerdict::kTooLarge));
  const Bytes cutAfterOne = Joined(Joined({0x02, 0x2A, 0x00}, header(4, 4, 0)),
                                   {0x00, 0x07, 0x80, 't', 'h', 'e', 'o', 'r', 'a'});
  EXPECT_STREQ(Name(CheckTheoraHeadersWithin(cutAfterOne)), Name(CodedFrameVerdict::kUnreadable));
}

}  // namespace
