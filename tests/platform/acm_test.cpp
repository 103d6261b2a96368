// The compression manager stand-in: found by name, suggesting PCM for what it converts, and
// converting whole blocks and frames only, never past the destination, reporting what it used.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/win32/kernel.h"

namespace {

// An IMA ADPCM mono format with its extra bytes (samples per block) after the record.
struct ImaFormat {
  WAVEFORMATEX wfx;
  std::uint8_t extra[2];
};

// The four-byte block header of mono IMA ADPCM carries one sample, and each further byte carries
// two, so a 256-byte block holds (256 - 4) * 2 + 1 = 505 samples; that count goes into the two
// extra bytes low byte first, here 0xF9 and 0x01.
ImaFormat MakeImaFormat(WORD blockAlign) {
  ImaFormat format{};
  format.wfx = {WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4000, blockAlign, 4, 2};
  const int samples = (blockAlign - 4) * 2 + 1;
  format.extra[0] = static_cast<std::uint8_t>(samples);
  format.extra[1] = static_cast<std::uint8_t>(samples >> 8);
  return format;
}

// The destination length is passed apart from the vector's size, so a test can offer less room
// than the vector holds; the bytes past that room keep their 0xEE fill and show that nothing was
// written beyond it.
ACMSTREAMHEADER Header(std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination,
                       DWORD destinationBytes) {
  ACMSTREAMHEADER header{};
  header.cbStruct = sizeof header;
  header.pbSrc = source.data();
  header.cbSrcLength = static_cast<DWORD>(source.size());
  header.pbDst = destination.data();
  header.cbDstLength = destinationBytes;
  return header;
}

// Each of the eight calls has to resolve by name through GetProcAddress from the loaded module,
// the way a caller binding at run time finds them.
TEST(AcmTest, TheEightCallsAreFoundByName) {
  HMODULE module = LoadLibraryA("msacm32.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name :
       {"acmFormatSuggest", "acmStreamOpen", "acmStreamClose", "acmMetrics",
        "acmStreamPrepareHeader", "acmStreamConvert", "acmStreamUnprepareHeader", "acmStreamSize"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  FreeLibrary(module);
}

// The suggested PCM keeps the source's channels and rate at 16 bits: 8000 Hz mono gives a block of
// 2 bytes and 16000 bytes a second.
TEST(AcmTest, SuggestsSixteenBitPcmOnlyForFormatsItConverts) {
  ImaFormat ima = MakeImaFormat(256);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(acmFormatSuggest(nullptr, &ima.wfx, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  EXPECT_EQ(pcm.nChannels, 1);
  EXPECT_EQ(pcm.nSamplesPerSec, 8000u);
  EXPECT_EQ(pcm.wBitsPerSample, 16);
  EXPECT_EQ(pcm.nBlockAlign, 2);
  EXPECT_EQ(pcm.nAvgBytesPerSec, 16000u);
  // A tag it does not convert, and an IMA format with no channels, both get ACMERR_NOTPOSSIBLE
  // instead of a suggestion.
  WAVEFORMATEX gsm = {0x31, 1, 8000, 1625, 65, 0, 0};
  EXPECT_EQ(acmFormatSuggest(nullptr, &gsm, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
            ACMERR_NOTPOSSIBLE);
  ImaFormat zeroChannels = MakeImaFormat(256);
  zeroChannels.wfx.nChannels = 0;
  EXPECT_EQ(
      acmFormatSuggest(nullptr, &zeroChannels.wfx, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
      ACMERR_NOTPOSSIBLE);
  // The largest format size must at least hold the MPEG Layer III record, since that format is
  // converted as well.
  DWORD largest = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  EXPECT_GE(largest, sizeof(MPEGLAYER3WAVEFORMAT));
}

TEST(AcmTest, ConvertsWholeBlocksThatFitAndNoByteMore) {
  ImaFormat ima = MakeImaFormat(256);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  acmFormatSuggest(nullptr, &ima.wfx, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(
      acmStreamOpen(&stream, nullptr, &ima.wfx, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
      MMSYSERR_NOERROR);
  // Each 256-byte IMA block decodes to 505 16-bit samples, 1010 bytes.
  const DWORD blockOutput = 505 * 2;
  DWORD size = 0;
  // 868 source bytes hold three whole blocks and 100 bytes of a fourth; the partial block adds
  // nothing, so the size is 3 * 1010 = 3030.
  ASSERT_EQ(acmStreamSize(stream, 3 * 256 + 100, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(size, 3 * blockOutput);

  std::vector<std::uint8_t> source(3 * 256 + 100, 0x37);
  std::vector<std::uint8_t> destination(3 * blockOutput, 0xEE);
  // Room for 1515 bytes fits one block's 1010 bytes but not a second block's.
  ACMSTREAMHEADER header = Header(source, destination, blockOutput * 3 / 2);
  // Converting a header that was never prepared is refused.
  EXPECT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
  ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_EQ(header.cbSrcLengthUsed, 256u) << "one block fits the destination";
  EXPECT_EQ(header.cbDstLengthUsed, blockOutput);
  for (DWORD i = blockOutput; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE) << i;
  // With room for all, the partial block at the end stays unconverted.
  header = Header(source, destination, static_cast<DWORD>(destination.size()));
  acmStreamPrepareHeader(stream, &header, 0);
  acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
  EXPECT_EQ(header.cbSrcLengthUsed, 3 * 256u);
  EXPECT_EQ(header.cbDstLengthUsed, 3 * blockOutput);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  // A handle that has been closed is refused, both by a second close and by a convert.
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALHANDLE);
}

// G.711 converts every whole frame that fits at once, each code to its 16-bit sample, little end
// first: the codes at both ends of each law's range and at its zero.
TEST(AcmTest, G711ConvertsEveryWholeFrameThatFitsAndNoByteMore) {
  const struct {
    const char* law;
    WORD tag;
    std::vector<std::uint8_t> codes;  // stereo: two a frame, and half a frame more
    std::vector<std::int16_t> samples;
  } cases[] = {
      {"A-law", WAVE_FORMAT_ALAW, {0xD5, 0x55, 0xAA, 0x2A, 0x80}, {8, -8, 32256, -32256}},
      {"mu-law", WAVE_FORMAT_MULAW, {0xFF, 0x7F, 0x80, 0x00, 0x80}, {0, 0, 32124, -32124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.law);
    // Stereo G.711 uses one byte per channel, so a block is 2 bytes, and 8000 frames a second make
    // 16000 bytes.
    WAVEFORMATEX g711 = {c.tag, 2, 8000, 16000, 2, 8, 0};
    WAVEFORMATEX pcm{};
    ASSERT_EQ(acmFormatSuggest(nullptr, &g711, &pcm, sizeof pcm, 0), MMSYSERR_NOERROR);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &g711, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    std::vector<std::uint8_t> source = c.codes;
    std::vector<std::uint8_t> destination(12, 0xEE);
    // 7 bytes of room take one four-byte PCM frame. 12 bytes of room could take three frames, but
    // the source has only two whole ones. The rooms run smallest first because the destination is
    // not refilled between them: the 0xEE check past one frame holds only if no earlier pass wrote
    // further.
    for (const DWORD room : {7u, 12u}) {
      SCOPED_TRACE(room);
      ACMSTREAMHEADER header = Header(source, destination, room);
      ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
      ASSERT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_NOERROR);
      const DWORD frames = room == 7 ? 1 : 2;  // a frame is four bytes of PCM
      EXPECT_EQ(header.cbSrcLengthUsed, 2 * frames);
      EXPECT_EQ(header.cbDstLengthUsed, 4 * frames);
      for (DWORD i = 0; i < 2 * frames; ++i)
        EXPECT_EQ(static_cast<std::int16_t>(destination[2 * i] | destination[2 * i + 1] << 8),
                  c.samples[i])
            << i;
      for (DWORD i = 4 * frames; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE) << i;
      acmStreamUnprepareHeader(stream, &header, 0);
    }
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  }
}

TEST(AcmTest, MpegConvertsWholeFramesThroughLibmpg123) {
  MPEGLAYER3WAVEFORMAT mp3{};
  // The 12 extra bytes are the Layer III fields that follow the WAVEFORMATEX record, and 16000
  // bytes a second is 128 kbit/s.
  mp3.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 12};
  mp3.wID = MPEGLAYER3_ID_MPEG;
  // At 128 kbit/s and 44.1 kHz an unpadded frame is 144 * 128000 / 44100 bytes, rounded down to
  // 417.
  mp3.nBlockSize = 417;
  mp3.nFramesPerBlock = 1;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(acmFormatSuggest(nullptr, &mp3.wfx, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(
      acmStreamOpen(&stream, nullptr, &mp3.wfx, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
      MMSYSERR_NOERROR);
  // Three silent MPEG-1 Layer III frames (128 kbit/s) and a cut fourth.
  std::vector<std::uint8_t> source;
  // Only the first three bytes of each frame, its header, are set; the rest stays zero, and the
  // fourth frame loses its last 100 bytes, leaving 1568 bytes in all.
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    source.insert(source.end(), frame.begin(), frame.end());
  }
  source.resize(source.size() - 100);
  // A Layer III frame decodes to 1152 stereo 16-bit samples, 4608 bytes.
  const DWORD frameOutput = 1152 * 4;
  std::vector<std::uint8_t> destination(4 * frameOutput, 0xEE);
  // Room for two and a half frames' output takes two whole frames, 834 source bytes.
  ACMSTREAMHEADER header = Header(source, destination, frameOutput * 5 / 2);
  acmStreamPrepareHeader(stream, &header, 0);
  ASSERT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_EQ(header.cbSrcLengthUsed, 2 * 417u);
  EXPECT_EQ(header.cbDstLengthUsed, 2 * frameOutput);
  for (DWORD i = 2 * frameOutput; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE);
  // The remaining 734 bytes are one whole frame and 317 bytes of the cut one, which is left
  // unconverted.
  std::vector<std::uint8_t> rest(source.begin() + 2 * 417, source.end());
  header = Header(rest, destination, static_cast<DWORD>(destination.size()));
  acmStreamPrepareHeader(stream, &header, 0);
  acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
  EXPECT_EQ(header.cbSrcLengthUsed, 417u) << "the cut frame waits for more";
  EXPECT_EQ(header.cbDstLengthUsed, frameOutput);
  acmStreamUnprepareHeader(stream, &header, 0);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

}  // namespace
