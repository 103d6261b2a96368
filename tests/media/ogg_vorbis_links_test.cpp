// The walk over an Ogg Vorbis file before libvorbisfile opens it: a genuine chained file of 310
// links loads whole; the links of a chained file count what libvorbisfile holds of them all at
// once and what it spends on them all, each against its own bound; a stream's headers are judged
// as libvorbisfile gathers them, from every page of its serial number, also from a page that says
// it begins the stream again and from a page after the next link's first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "manual_sound_test.h"
#include "media/media.h"
#include "media/ogg_page_view.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "platform/costs/vorbis_setup_cost.h"
#include "platform/dsound/dsound.h"
#include "sound_fixtures.h"
#include "system/tracked_memory.h"
#include "vorbis_headers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vorbis_headers::SetupShape;

// What a chain of `links` copies of a stream whose headers are `headers` costs, as the walk adds
// it up.
VorbisSetupCost ChainOf(const std::vector<Bytes>& headers, int links) {
  VorbisStreamHeaders stream;
  for (const Bytes& header : headers) CheckVorbisPacket(header, &stream);
  VorbisSetupCost chain;
  for (int i = 0; i < links; ++i) chain = ChainVorbisSetupCosts(chain, stream.cost);
  return chain;
}

// The Ogg Vorbis decoder alone: 0, -1, or kSoundDecoderTooCostly.
int OpenVorbisDecoder(const Bytes& file) {
  SetSoundDecoderDisableMask(0x1F & ~kSoundDecoderSkipOggVorbis);
  MemoryStreamRecord* memory =
      OpenMemoryStream(file.data(), static_cast<std::int32_t>(file.size()));
  const StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
  SoundDecoderRecord decoder{};
  const int result = OpenSoundDecoder(&stream, &decoder);
  if (result == 0) {
    WAVEFORMATEX format;
    void* pcm = nullptr;
    int bytes = 0;
    if (DecodeSoundToPcm(&decoder, &format, &pcm, &bytes) == 0) TrackedFree(pcm);
    CloseSoundDecoder(&decoder);
  }
  CloseMemoryStream(reinterpret_cast<std::intptr_t>(memory));
  SetSoundDecoderDisableMask(0);
  return result;
}

// What the walk makes of the file: 0, -1, or kSoundDecoderTooCostly.
int Walk(const Bytes& file) {
  MemoryStreamRecord* memory =
      OpenMemoryStream(file.data(), static_cast<std::int32_t>(file.size()));
  const StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
  OggPageView* view = CreateOggPageView(&stream);
  std::int64_t samples = 0;
  long long decodeSteps = 0;
  const int result = WalkOggVorbisLinks(&stream, &samples, view, &decodeSteps);
  CloseOggPageView(view);
  CloseMemoryStream(reinterpret_cast<std::intptr_t>(memory));
  return result;
}

// Links of a stream whose headers are `headers`, each of a few silent packets.
Bytes ChainFile(const std::vector<Bytes>& headers, int links) {
  Bytes file;
  for (int i = 0; i < links; ++i) {
    const Bytes link = vorbis_headers::OggFile(headers, 8, 0x1000 + i);
    file.insert(file.end(), link.begin(), link.end());
  }
  return file;
}

using OggVorbisLinksTest = ManualSoundTest;

// 310 links of libvorbisenc's own headers, each a short tone: their steps together pass the bound
// of one stream, as every link's set-up is spent in turn, and the file loads whole.
TEST_F(OggVorbisLinksTest, AGenuineChainOfThreeHundredTenLinksLoadsWhole) {
  constexpr int kLinks = 310;
  constexpr int kFrames = 1000;
  Bytes file;
  std::vector<Bytes> headers;
  for (int i = 0; i < kLinks; ++i) {
    const Bytes link = sound_fixtures::EncodeOggVorbisOf(
        1, 22050, kFrames, 0.4f,
        [](int frame, int) { return sound_fixtures::TestTone(frame, 0, 22050); }, 0x1000 + i);
    file.insert(file.end(), link.begin(), link.end());
  }
  const std::vector<std::int16_t> one = sound_fixtures::DecodeOggVorbisReference(
      Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / kLinks)));
  ASSERT_EQ(one.size(), static_cast<std::size_t>(kFrames));

  const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  ASSERT_NE(sound, -1);
  const SoundRecord* record = GetSoundRecord(sound);
  ASSERT_EQ(record->pcmSize, kLinks * kFrames * 2);
  const auto* pcm = static_cast<const std::uint8_t*>(record->pcmData);
  for (int i = 0; i < kLinks; ++i)
    ASSERT_EQ(std::memcmp(pcm + i * kFrames * 2, one.data(), kFrames * 2), 0) << "link " << i;
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

// Links that each fit, but whose headers and codebook tables together pass the bound of the bytes
// held at once (libvorbisfile keeps them all), and links whose steps together pass the bound of
// the steps spent in all, are refused; one link fewer of each loads.
TEST_F(OggVorbisLinksTest, AChainIsHeldToTheBytesHeldAtOnceAndTheStepsSpentInAll) {
  const struct {
    const char* name;
    std::vector<Bytes> headers;
  } kCases[] = {
      {"codebooks of 65,536 values",
       vorbis_headers::Headers({std::vector<vorbis_headers::Codebook>(10, {16, 4096, 2})})},
      {"residues of 32,768 partition words", vorbis_headers::Headers({{{5, 32768, 0}}, 1, 4, 8})},
  };
  for (const auto& shape : kCases) {
    SCOPED_TRACE(shape.name);
    VorbisStreamHeaders stream;
    for (const Bytes& header : shape.headers)
      ASSERT_EQ(CheckVorbisPacket(header, &stream), VorbisHeaderVerdict::kFits);
    ASSERT_TRUE(VorbisSetupFits(stream.cost));
    int fitting = 1;
    while (VorbisChainFits(ChainOf(shape.headers, fitting + 1))) ++fitting;
    ASSERT_LT(fitting, 40);
    EXPECT_EQ(Walk(ChainFile(shape.headers, fitting + 1)), kSoundDecoderTooCostly);
    EXPECT_EQ(OpenVorbisDecoder(ChainFile(shape.headers, fitting + 1)), -1);
    EXPECT_EQ(OpenVorbisDecoder(ChainFile(shape.headers, fitting)), 0);
  }
}

// One page of the stream `serial`, numbered `number`, holding `packets` whole; marked as the
// stream's first page when `first` (it then holds one packet).
Bytes Page(int serial, int number, bool first, const std::vector<Bytes>& packets) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  stream.pageno = number;
  stream.b_o_s = first ? 0 : 1;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{const_cast<std::uint8_t*>(packets[i].data()),
                      static_cast<long>(packets[i].size()),
                      0,
                      0,
                      0,
                      static_cast<ogg_int64_t>(i)};
    ogg_stream_packetin(&stream, &packet);
  }
  Bytes out;
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  ogg_stream_clear(&stream);
  return out;
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A stream's set-up header that libvorbis would take 67 MB for (a lattice codebook of 255
// dimensions) on a page after one that marks itself as beginning the stream again, or after the
// first page of another stream: libvorbisfile gathers it into the stream all the same, and so does
// the walk, which refuses it or ends the file before it; it is never decoded.
TEST_F(OggVorbisLinksTest, HeadersAreJudgedAsLibvorbisfileGathersThem) {
  const std::vector<Bytes> costly = vorbis_headers::Headers({{{255, 65535, 1}}});
  const std::vector<Bytes> other = vorbis_headers::Headers({});
  const std::vector<Bytes> silence(8, Bytes{0});
  const struct {
    const char* name;
    Bytes file;
    int result;
  } kCases[] = {
      {"a page marked as beginning the stream again",
       Joined({Page(0x5EED, 0, true, {costly[0]}), Page(0x5EED, 1, true, {costly[1]}),
               Page(0x5EED, 2, false, {costly[2]}), Page(0x5EED, 3, false, silence)}),
       kSoundDecoderTooCostly},
      {"the first page of another stream between the headers",
       Joined({Page(0x5EED, 0, true, {costly[0]}), Page(0x5EED, 1, false, {costly[1]}),
               Page(0x0BB, 0, true, {other[0]}), Page(0x5EED, 2, false, {costly[2]}),
               Page(0x0BB, 1, false, {other[1], other[2]}), Page(0x5EED, 3, false, silence)}),
       -1},
  };
  for (const auto& hostile : kCases) {
    SCOPED_TRACE(hostile.name);
    EXPECT_EQ(Walk(hostile.file), hostile.result);
    LargestAllocationWatch watch;
    EXPECT_EQ(OpenVorbisDecoder(hostile.file), -1);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), std::size_t{1} << 20);
    }
  }
}

}  // namespace
