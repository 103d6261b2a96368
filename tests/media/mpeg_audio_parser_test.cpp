// The graph's MPEG audio parser and the tags before a stream's frames: libmpg123 steps over an
// ID3v2 tag instead of taking it in, so a tag that claims hundreds of megabytes costs nothing, and
// a genuine one leaves the sound as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation_watch.h"
#include "compressed_fixtures.h"
#include "media/sound_decoder.h"
#include "system/log_fixture.h"
#include "system/tracked_memory.h"

namespace {

// An ID3v2.3 tag header claiming `size` bytes (a synchsafe number), then `body`.
std::vector<std::uint8_t> Id3Tag(std::uint32_t size, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back((size >> shift) & 0x7F);
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

class MpegAudioParserTags : public LogFixture {
 protected:
  // Opens `file` as a sound, takes its whole PCM, and closes it; the largest block asked for on
  // the way is in `largest`. Empty when it does not open.
  std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& file, std::size_t& largest) {
    // The graph's threads run on the real clock; only the graph's decoder, where the parser is,
    // may take the file.
    SetPlatformVirtualTime(false);
    SetSoundDecoderDisableMask(0x1F & ~kSoundDecoderSkipDirectShow);
    const LargestAllocationWatch watch;
    MemoryStreamRecord* memory =
        OpenMemoryStream(file.data(), static_cast<std::int32_t>(file.size()));
    StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
    SoundDecoderRecord decoder{};
    std::vector<std::uint8_t> pcm;
    if (OpenSoundDecoder(&stream, &decoder) == 0) {
      WAVEFORMATEX format;
      void* data = nullptr;
      int bytes = 0;
      if (DecodeSoundToPcm(&decoder, &format, &data, &bytes) == 0) {
        pcm.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + bytes);
        TrackedFree(data);
      }
      CloseSoundDecoder(&decoder);
    }
    CloseMemoryStream(reinterpret_cast<std::intptr_t>(memory));
    largest = watch.Largest();
    SetSoundDecoderDisableMask(0);
    return pcm;
  }
};

const std::vector<std::uint8_t>& Frames() {
  static const auto frames = compressed_fixtures::EncodeMp3({2, 44100, 44100 / 4, false});
  return frames;
}

TEST_F(MpegAudioParserTags, ATagClaimingHundredsOfMegabytesIsNotTakenIn) {
  if (!LargestAllocationWatch::Available()) GTEST_SKIP() << "needs the sanitizers' heap hooks";
  // 176,161,024 bytes claimed, a few dozen given, then the frames.
  std::vector<std::uint8_t> file = Id3Tag(0x54 << 21 | 2 << 7, std::vector<std::uint8_t>(22));
  file.insert(file.end(), Frames().begin(), Frames().end());
  std::size_t largest = 0;
  Decode(file, largest);
  EXPECT_LT(largest, std::size_t{16} << 20);
}

TEST_F(MpegAudioParserTags, AGenuineTagLeavesTheSoundAsItWas) {
  std::size_t largest = 0;
  const auto plain = Decode(Frames(), largest);
  ASSERT_FALSE(plain.empty()) << ReadLog();
  // A title frame of 11 bytes.
  const std::vector<std::uint8_t> title = {'T', 'I', 'T', '2', 0,   0,   0,   11,  0,   0,   0,
                                           'a', ' ', 'c', 'h', 'o', 'r', 'd', ' ', 't', 'a', 'g'};
  std::vector<std::uint8_t> file = Id3Tag(static_cast<std::uint32_t>(title.size()), title);
  file.insert(file.end(), Frames().begin(), Frames().end());
  const auto tagged = Decode(file, largest);
  ASSERT_EQ(tagged.size(), plain.size()) << ReadLog();
  EXPECT_EQ(std::memcmp(tagged.data(), plain.data(), plain.size()), 0);
}

}  // namespace
