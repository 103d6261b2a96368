// The DirectSound stand-in in manual mode: what the mixer outputs for buffers that play once,
// loop, stop, share memory, and change volume, pan and frequency.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dsound/dsound.h"

// Declared weak, so its address is null when no sanitizer runtime is linked in, and HeapBytesInUse
// can test it before calling it.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace {

// Bytes the heap holds for the program: the sanitizer's count where it runs, glibc's otherwise.
std::size_t HeapBytesInUse() {
  // Under a sanitizer, glibc's own counters would not see the sanitizer's heap, so its count is
  // taken instead.
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 info = mallinfo2();
  // Bytes handed out from the arena plus bytes in separately mapped blocks; an 8 MiB allocation
  // usually lands in the second.
  return info.uordblks + info.hblkhd;
}

// Derives the block and byte rates from the three inputs, e.g. 2 channels of 16 bits give 4 bytes
// a frame and 176,400 bytes a second at 44,100 Hz; tests that need a malformed format edit the
// fields afterwards.
WAVEFORMATEX Format(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

// A stereo ramp whose left and right samples differ, so swapped channels show.
std::vector<std::int16_t> Ramp(int frames) {
  // Interleaved left then right: left runs -9000, -8993, ... and right 5000, 4997, ..., so at 1000
  // frames they end at -2007 and 2003, well inside 16 bits.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<std::int16_t>(i * 7 - 9000);
    samples[2 * i + 1] = static_cast<std::int16_t>(5000 - i * 3);
  }
  return samples;
}

// Manual output makes the mixer advance only when a test calls RenderDirectSoundOutput, so every
// cursor and sample below follows from the frames rendered.
class DirectSoundMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDirectSoundOutput(DirectSoundOutputManual);
    ASSERT_EQ(
        CreateDirectSoundInstance(nullptr, IID_IDirectSound, reinterpret_cast<void**>(&sound_)),
        S_OK);
    ASSERT_EQ(sound_->Initialize(nullptr), DS_OK);
  }
  void TearDown() override {
    // Every buffer recorded in buffers_ is released here, so a test that releases one itself must
    // also erase it, or it would be released twice.
    for (IDirectSoundBuffer* buffer : buffers_) buffer->Release();
    if (sound_) sound_->Release();
    SetDirectSoundOutput(DirectSoundOutputDevice);
    // Checked after every release, so a buffer or shared sample block left alive by any test fails
    // it here.
    EXPECT_EQ(CountDirectSoundBuffers(), 0);
    EXPECT_EQ(CountDirectSoundSampleBlocks(), 0);
  }

  // The format is copied to a local that the descriptor points at for the call; the default flags
  // are ones the tests below use with volume, pan and frequency. EXPECT rather than ASSERT, since
  // ASSERT cannot be used in a function that returns a value; a failure yields nullptr.
  IDirectSoundBuffer* MakeBuffer(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = 0x80E2) {
    WAVEFORMATEX copy = format;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &copy;
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(sound_->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    if (buffer) buffers_.push_back(buffer);
    return buffer;
  }

  IDirectSoundBuffer* MakeFilled(const std::vector<std::int16_t>& samples) {
    // Two bytes a sample: Ramp(1000) gives 2000 samples, so 4000 bytes, at 4 bytes a stereo frame.
    const DWORD bytes = static_cast<DWORD>(samples.size() * 2);
    IDirectSoundBuffer* buffer = MakeBuffer(Format(2, 44100, 16), bytes);
    Fill(buffer, 0, samples.data(), bytes);
    return buffer;
  }

  // A lock over a range that wraps past the end comes back in two parts; the second part receives
  // the data after the first bytes1 bytes. A failed ASSERT here leaves only this helper, not the
  // calling test.
  static void Fill(IDirectSoundBuffer* buffer, DWORD offset, const void* data, DWORD bytes) {
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    ASSERT_EQ(buffer->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0), DS_OK);
    std::memcpy(part1, data, bytes1);
    if (bytes2) std::memcpy(part2, static_cast<const std::uint8_t*>(data) + bytes1, bytes2);
    ASSERT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
  }

  static std::vector<std::int16_t> Render(int frames) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
    // The mixer must return every frame asked for; the output holds two 16-bit samples a frame.
    EXPECT_EQ(RenderDirectSoundOutput(out.data(), frames), frames);
    return out;
  }

  static DWORD Status(IDirectSoundBuffer* buffer) {
    DWORD status = 0;
    EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
    return status;
  }

  static DWORD PlayCursor(IDirectSoundBuffer* buffer) {
    DWORD play = 0, write = 0;
    // The play cursor is in bytes, so 120 rendered frames of 16-bit stereo read as 480.
    EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    return play;
  }

  IDirectSound* sound_ = nullptr;
  // Buffers the fixture releases in TearDown, in creation order.
  std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(DirectSoundMixerTest, OneShotPlaysItsSamplesExactlyThenStopsAndRewinds) {
  const auto samples = Ramp(1000);
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
  const auto out = Render(1200);
  // The 1000 frames fill the first 2000 output samples; the 200 frames after the buffer ends must
  // be silence.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], samples[i]) << "sample " << i;
  for (int i = 2000; i < 2400; ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
  EXPECT_EQ(Status(buffer), 0u);
  EXPECT_EQ(PlayCursor(buffer), 0u);
}

TEST_F(DirectSoundMixerTest, LoopedBufferRepeatsWithoutASeam) {
  const auto samples = Ramp(300);
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  const auto out = Render(1000);
  // One pass is 600 samples, so output sample 600 must equal source sample 0, with no gap or
  // repeat at the loop point.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], samples[i % 600]) << "sample " << i;
  // After 1000 frames of a 300-frame loop the cursor is at frame 100, or 400 bytes.
  EXPECT_EQ(PlayCursor(buffer), (1000u % 300u) * 4u);
}

TEST_F(DirectSoundMixerTest, StopKeepsThePositionAndPlayGoesOnFromIt) {
  const auto samples = Ramp(500);
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  buffer->Play(0, 0, 0);
  Render(120);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // 120 frames at 4 bytes each.
  EXPECT_EQ(PlayCursor(buffer), 480u);
  const auto silent = Render(50);
  for (std::int16_t s : silent) ASSERT_EQ(s, 0);
  buffer->Play(0, 0, 0);
  const auto out = Render(10);
  // Play resumes at frame 120, the 240th sample, not at the start.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(out[i], samples[240 + i]);
}

TEST_F(DirectSoundMixerTest, VolumeAndPanScaleByTenToTheHundredthsOfDecibelsOverTwoThousand) {
  // A constant 20000 on both channels, so each output sample is 20000 times its channel's gain.
  const std::vector<std::int16_t> samples(200, 20000);
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  struct Case {
    LONG volume, pan;
    double left, right;
  };
  // Gain is 10 to the power of hundredths of a decibel over 2000: -600 gives 10^-0.3, about 0.501.
  // A positive pan attenuates the left channel and a negative one the right, adding to the volume,
  // so -600 with pan 600 gives the left 10^(-1200/2000) = 10^-0.6. The -10000 ends are silence.
  const Case cases[] = {
      {0, 0, 1.0, 1.0},
      {-600, 0, std::pow(10.0, -0.3), std::pow(10.0, -0.3)},
      {-2000, 0, 0.1, 0.1},
      {-10000, 0, 0.0, 0.0},
      {0, 10000, 0.0, 1.0},
      {0, -600, 1.0, std::pow(10.0, -0.3)},
      {-600, 600, std::pow(10.0, -0.6), std::pow(10.0, -0.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
    ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
    // Each case restarts at frame 0 after the previous case played 10 frames and stopped.
    buffer->SetCurrentPosition(0);
    buffer->Play(0, 0, 0);
    const auto out = Render(10);
    // One unit of slack covers rounding of the scaled sample.
    EXPECT_NEAR(out[0], 20000 * c.left, 1.0);
    EXPECT_NEAR(out[1], 20000 * c.right, 1.0);
    buffer->Stop();
  }
  // The accepted ranges are -10000 to 0 for volume and up to 10000 for pan.
  EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetPan(10001), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundMixerTest, TheCopyALockHandsOutIsGivenBackAtUnlock) {
  // 8 MiB, large enough that a lost copy of the buffer stands out against other heap traffic.
  constexpr DWORD kBytes = 8 << 20;
  IDirectSoundBuffer* buffer = MakeBuffer(Format(2, 44100, 16), kBytes);
  const std::size_t before = HeapBytesInUse();
  // kBytes / 2 samples of 2 bytes each take kBytes of heap.
  const std::vector<std::int16_t> samples(kBytes / 2, 1234);
  const std::size_t withSamples = HeapBytesInUse();
  Fill(buffer, 0, samples.data(), kBytes);
  // Heap in use may grow by at most 1 MiB over the vector, so any copy Lock made of the 8 MiB
  // range must be gone once Unlock returns.
  EXPECT_LT(HeapBytesInUse(), withSamples + kBytes / 8);
  // Proves the heap count sees an 8 MiB allocation at all, so the bound above is not met only
  // because nothing is measured.
  EXPECT_GE(withSamples, before + kBytes);
  buffer->Play(0, 0, 0);
  // The data written through the lock must still reach the mixer.
  EXPECT_EQ(Render(1)[0], 1234);
}

TEST_F(DirectSoundMixerTest, ControlsMissingFromTheFlagsAreRefused) {
  // These flags accept a volume but not a frequency change.
  IDirectSoundBuffer* buffer = MakeBuffer(Format(2, 44100, 16), 400, 0xC2);
  EXPECT_EQ(buffer->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->SetVolume(-100), DS_OK);
  // Static alone enables neither volume nor pan.
  IDirectSoundBuffer* plain = MakeBuffer(Format(2, 44100, 16), 400, DSBCAPS_STATIC);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(100), DSERR_CONTROLUNAVAIL);
}

TEST_F(DirectSoundMixerTest, FrequencyResamplesAndStretchesThePlayTime) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 100; ++i) {
    samples.push_back(static_cast<std::int16_t>(i * 100));
    samples.push_back(static_cast<std::int16_t>(-i * 100));
  }
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  // Half the 44,100 Hz mix rate, so each source frame spans two output frames and the playing time
  // doubles.
  ASSERT_EQ(buffer->SetFrequency(22050), DS_OK);
  buffer->Play(0, 0, 0);
  const auto out = Render(198);
  // Output frame 2i is source frame i; frame 2i+1 lies midway between i and i+1, e.g. 50 between 0
  // and 100, at samples 4i+2 and 4i+3.
  for (int i = 0; i < 99; ++i) {
    ASSERT_EQ(out[4 * i], i * 100);
    ASSERT_EQ(out[4 * i + 2], i * 100 + 50) << "between frames " << i << " and " << i + 1;
    ASSERT_EQ(out[4 * i + 3], -(i * 100 + 50));
  }
  EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
  // The 198 frames cover 99 source frames and their midpoints; two more frames finish the last
  // source frame and the buffer stops.
  Render(2);
  EXPECT_EQ(Status(buffer), 0u);
  // 99 Hz is refused, while DSBFREQUENCY_ORIGINAL goes back to the format's own rate.
  EXPECT_EQ(buffer->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
}

TEST_F(DirectSoundMixerTest, EightBitMonoIsCenteredAndSentToBothSides) {
  IDirectSoundBuffer* buffer = MakeBuffer(Format(1, 44100, 8), 4);
  const std::uint8_t samples[4] = {0x80, 0xFF, 0x00, 0x90};
  Fill(buffer, 0, samples, 4);
  buffer->Play(0, 0, 0);
  const auto out = Render(4);
  // Unsigned 8-bit samples are centred on 0x80 and then shifted up by 8 bits: 0x90 is 16 above the
  // centre, so 4096.
  const std::int16_t expected[4] = {0, 127 * 256, -128 * 256, 16 * 256};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[2 * i], expected[i]);
    EXPECT_EQ(out[2 * i + 1], expected[i]);
  }
}

// The two sources add before clipping: the ramp's right channel starts at 5000, so 35000 clips to
// 32767, while its left channel pulls the sum down to 21000.
TEST_F(DirectSoundMixerTest, OverlappingBuffersAreSummedAndClipped) {
  const std::vector<std::int16_t> loud(100, 30000);
  IDirectSoundBuffer* first = MakeFilled(loud);
  IDirectSoundBuffer* second = MakeFilled(Ramp(50));
  first->Play(0, 0, 0);
  second->Play(0, 0, 0);
  const auto out = Render(50);
  const auto ramp = Ramp(50);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], std::min(32767, 30000 + ramp[i]));
}

TEST_F(DirectSoundMixerTest, DuplicatesShareTheSamplesButKeepTheirOwnCursorAndSettings) {
  const auto samples = Ramp(400);
  IDirectSoundBuffer* original = MakeFilled(samples);
  original->SetVolume(-2000);
  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(sound_->DuplicateSoundBuffer(original, &duplicate), DS_OK);
  // Recorded so TearDown releases it.
  buffers_.push_back(duplicate);
  EXPECT_EQ(CountDirectSoundBuffers(), 2);
  // Two buffer objects on one block of samples.
  EXPECT_EQ(CountDirectSoundSampleBlocks(), 1);

  // A write through the original is heard through the duplicate.
  const std::int16_t marker[2] = {1234, -1234};
  // Written after duplication, so it reaches the duplicate only through the shared block.
  Fill(original, 0, marker, 4);
  duplicate->SetVolume(0);
  // The duplicate plays at full volume, the original at -2000, that is 0.1.
  duplicate->Play(0, 0, 0);
  Render(100);
  // The duplicate is already at frame 100 when the original starts at frame 0.
  original->Play(0, 0, 0);
  EXPECT_EQ(Status(original), DSBSTATUS_PLAYING);
  const auto out = Render(10);
  EXPECT_EQ(PlayCursor(duplicate), 110u * 4u);
  EXPECT_EQ(PlayCursor(original), 10u * 4u);
  // Output frame 0 sums the duplicate's frame 100 (samples 200 and 201) at full gain and the
  // marker at a tenth.
  EXPECT_NEAR(out[0], samples[200] + 1234 * 0.1, 1.0);
  EXPECT_NEAR(out[1], samples[201] - 1234 * 0.1, 1.0);

  original->Release();
  // The original was the first buffer recorded, so the front entry is erased.
  buffers_.erase(buffers_.begin());
  // The duplicate still holds the shared block after the original is gone.
  EXPECT_EQ(CountDirectSoundSampleBlocks(), 1);
  const auto later = Render(10);
  // Only the duplicate plays now, at frame 110, the 220th sample.
  EXPECT_EQ(later[0], samples[220]);
}

TEST_F(DirectSoundMixerTest, LockSplitsARangeThatWrapsIntoTwoParts) {
  IDirectSoundBuffer* buffer = MakeBuffer(Format(2, 44100, 16), 400);
  void* part1 = nullptr;
  void* part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  // The 400-byte buffer has 8 bytes left after offset 392, so the other 8 wrap to the start.
  ASSERT_EQ(buffer->Lock(392, 16, &part1, &bytes1, &part2, &bytes2, 0), DS_OK);
  EXPECT_EQ(bytes1, 8u);
  EXPECT_EQ(bytes2, 8u);
  ASSERT_NE(part2, nullptr);
  const std::int16_t tail[4] = {1, 2, 3, 4};
  const std::int16_t head[4] = {5, 6, 7, 8};
  std::memcpy(part1, tail, 8);
  std::memcpy(part2, head, 8);
  // A second lock while the first is still held, over bytes already handed out, is refused.
  EXPECT_EQ(buffer->Lock(0, 4, &part1, &bytes1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  ASSERT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
  // Starting 2 frames before the end makes playback cross the wrap point.
  ASSERT_EQ(buffer->SetCurrentPosition(392), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = Render(4);
  const std::int16_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The tail's two frames then the head's two frames, in order.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]);

  // With DSBLOCK_ENTIREBUFFER the offset and size are ignored and the whole buffer comes back as
  // one part.
  ASSERT_EQ(buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(bytes1, 400u);
  EXPECT_EQ(bytes2, 0u);
  EXPECT_EQ(part2, nullptr);
  EXPECT_EQ(buffer->Unlock(part1, 0, nullptr, 0), DS_OK);
  // An offset equal to the size or a length beyond it is refused.
  EXPECT_EQ(buffer->Lock(400, 4, &part1, &bytes1, &part2, &bytes2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 404, &part1, &bytes1, &part2, &bytes2, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundMixerTest, WriteCursorLeadsAPlayingBufferAndMeetsAStoppedOne) {
  // One second of 16-bit stereo at 44,100 Hz.
  IDirectSoundBuffer* buffer = MakeBuffer(Format(2, 44100, 16), 44100 * 4);
  DWORD play = 0, write = 0;
  buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(write, play);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  Render(1000);
  buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 4000u);
  // While playing, the write cursor runs 441 frames (a hundredth of a second at this rate, 1764
  // bytes) ahead of the play cursor.
  EXPECT_EQ(write, 4000u + 441u * 4u);
}

TEST_F(DirectSoundMixerTest, FormatsTheDeviceCannotPlayAreRefused) {
  struct Case {
    const char* name;
    WAVEFORMATEX format;
  };
  WAVEFORMATEX wrongAlign = Format(2, 44100, 16);
  // Stereo 16-bit needs 4 bytes a frame, not 2.
  wrongAlign.nBlockAlign = 2;
  WAVEFORMATEX compressed = Format(2, 44100, 16);
  compressed.wFormatTag = 2;
  const Case cases[] = {
      {"24-bit", Format(2, 44100, 24)},
      {"six channels", Format(6, 44100, 16)},
      {"no channels", Format(0, 44100, 16)},
      {"rate 0", Format(2, 0, 16)},
      {"rate 300000", Format(1, 300000, 8)},
      {"block size", wrongAlign},
      {"not PCM", compressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WAVEFORMATEX format = c.format;
    // Size, flags, 4000 bytes, reserved, format, and a zero algorithm GUID.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x80E2, 4000, 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(sound_->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT);
    // A refused creation leaves the output pointer null.
    EXPECT_EQ(buffer, nullptr);
  }
  WAVEFORMATEX format = Format(2, 44100, 16);
  // Two bytes cannot hold one 4-byte frame, which is reported as a bad parameter, not a bad
  // format.
  DSBUFFERDESC tooSmall{sizeof(DSBUFFERDESC), 0x80E2, 2, 0, &format, {}};
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(sound_->CreateSoundBuffer(&tooSmall, &buffer, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundMixerTest, PrimaryFormatSetsTheMixRate) {
  // A primary buffer takes no size or format in its descriptor.
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(sound_->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  EXPECT_EQ(GetDirectSoundMixRate(), 44100);
  WAVEFORMATEX format = Format(2, 22050, 16);
  ASSERT_EQ(primary->SetFormat(&format), DS_OK);
  EXPECT_EQ(GetDirectSoundMixRate(), 22050);

  // A 44,100 Hz buffer now plays two source frames per output frame.
  const auto samples = Ramp(100);
  IDirectSoundBuffer* buffer = MakeFilled(samples);
  buffer->Play(0, 0, 0);
  const auto out = Render(10);
  // Output frame i takes source frame 2i, whose left sample is at 4i.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], samples[4 * i]);
  format.nChannels = 3;
  EXPECT_EQ(primary->SetFormat(&format), DSERR_BADFORMAT);
  // A primary buffer cannot be locked.
  EXPECT_EQ(primary->Lock(0, 4, nullptr, nullptr, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  // Not recorded in buffers_, so released here.
  primary->Release();
}

TEST_F(DirectSoundMixerTest, InjectedFailuresHitTheChosenCallOnce) {
  IDirectSoundBuffer* buffer = MakeFilled(Ramp(10));
  // With 1, the first duplication still succeeds and only the second fails.
  FailDirectSoundCall(DirectSoundCallDuplicate, 1);
  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(sound_->DuplicateSoundBuffer(buffer, &duplicate), DS_OK);
  buffers_.push_back(duplicate);
  EXPECT_EQ(sound_->DuplicateSoundBuffer(buffer, &duplicate), DSERR_OUTOFMEMORY);
  // The failing call nulls its output.
  EXPECT_EQ(duplicate, nullptr);
  // The failure is spent, so the next call succeeds again.
  ASSERT_EQ(sound_->DuplicateSoundBuffer(buffer, &duplicate), DS_OK);
  buffers_.push_back(duplicate);
}

TEST(DirectSoundDeviceTest, NoDeviceSwitchMakesInitializeFail) {
  // Not a fixture test, so the output mode is set and restored by hand.
  SetDirectSoundOutput(DirectSoundOutputNone);
  IDirectSound* sound = nullptr;
  ASSERT_EQ(CreateDirectSoundInstance(nullptr, IID_IDirectSound, reinterpret_cast<void**>(&sound)),
            S_OK);
  EXPECT_EQ(sound->Initialize(nullptr), DSERR_NODRIVER);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  // A failed Initialize leaves the instance uninitialized for later calls.
  EXPECT_EQ(sound->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_UNINITIALIZED);
  std::int16_t frame[2];
  // With no output, rendering reports -1.
  EXPECT_EQ(RenderDirectSoundOutput(frame, 1), -1);
  sound->Release();
  SetDirectSoundOutput(DirectSoundOutputDevice);
}

TEST(DirectSoundDeviceTest, CapsAreReportedAndCanBeReplaced) {
  SetDirectSoundOutput(DirectSoundOutputManual);
  IDirectSound* sound = nullptr;
  ASSERT_EQ(CreateDirectSoundInstance(nullptr, IID_IDirectSound, reinterpret_cast<void**>(&sound)),
            S_OK);
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  // Caps are refused until Initialize succeeds, and a second Initialize is refused too.
  EXPECT_EQ(sound->GetCaps(&caps), DSERR_UNINITIALIZED);
  ASSERT_EQ(sound->Initialize(nullptr), DS_OK);
  EXPECT_EQ(sound->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
  ASSERT_EQ(sound->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARYSTEREO);
  DSCAPS custom{};
  custom.dwMaxSecondarySampleRate = 48000;
  // Replaces the caps reported; cleared with nullptr before the test ends so later tests see the
  // defaults.
  SetDirectSoundCaps(&custom);
  ASSERT_EQ(sound->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 48000u);
  SetDirectSoundCaps(nullptr);
  sound->Release();
  SetDirectSoundOutput(DirectSoundOutputDevice);
}

TEST(DirectSoundDeviceTest, EnumerationReportsTheDefaultDevice) {
  int devices = 0;
  auto callback = [](GUID* device, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
    // The default device is reported with a null GUID.
    EXPECT_EQ(device, nullptr);
    EXPECT_STREQ(description, "Primary Sound Driver");
    ++*static_cast<int*>(context);
    // TRUE asks for further devices, so a count of 1 shows there is only one.
    return TRUE;
  };
  EXPECT_EQ(DirectSoundEnumerateA(callback, &devices), DS_OK);
  EXPECT_EQ(devices, 1);
}

}  // namespace

namespace {

TEST(DirectSoundDeviceTest, MadeThroughComAndEnumeratedThroughTheModuleByName) {
  IDirectSound* sound = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound,
                             reinterpret_cast<void**>(&sound)),
            S_OK);
  ASSERT_NE(sound, nullptr);
  // A release that returns 0 shows the caller held the only reference.
  EXPECT_EQ(sound->Release(), 0u);
  IUnknown* other = nullptr;
  // The device class does not give out a buffer interface.
  EXPECT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSoundBuffer,
                             reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);

  HMODULE module = LoadLibraryA("DSOUND.DLL");
  ASSERT_NE(module, nullptr);
  // The same export must also be reachable by name through the loaded module.
  auto enumerate = reinterpret_cast<HRESULT (*)(LPDSENUMCALLBACKA, LPVOID)>(
      GetProcAddress(module, "DirectSoundEnumerateA"));
  ASSERT_NE(enumerate, nullptr);
  int devices = 0;
  enumerate([](GUID*, LPCSTR, LPCSTR,
               LPVOID context) -> BOOL { return ++*static_cast<int*>(context), TRUE; },
            &devices);
  EXPECT_EQ(devices, 1);
  FreeLibrary(module);
}

}  // namespace
