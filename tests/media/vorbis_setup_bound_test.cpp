// Ogg Vorbis files whose set-up headers would make libvorbis allocate or work past its bounds,
// made here bit by bit, are refused on every path that hands a stream to libvorbis (a sound from
// memory, by its name from a file or from inside an archive, decoded or streamed with each load
// type), also when only the second link of a chained file carries the header, and nothing near
// what they claim is allocated; so are capture patterns that would have libogg check gigabytes; so
// are files whose set-up libvorbis cannot survive (it looped for ever or divided by zero) and files
// whose decode would cost past the bounds, within a bounded time; genuine files at several
// qualities and rates, a genuine chained file, and a long stream whose seconds are affordable, load
// as before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "files/archive_file.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "platform/costs/ogg_capture_cost.h"
#include "platform/dsound/dsound.h"
#include "sound_fixtures.h"
#include "system/log_fixture.h"
#include "system/tracked_memory.h"
#include "tools/archive_writer.h"
#include "vorbis_headers.h"
#include "write_failures.h"

namespace {

using vorbis_headers::Codebook;
using vorbis_headers::SetupShape;

using Bytes = std::vector<std::uint8_t>;

struct HostileFile {
  const char* name;
  Bytes bytes;
};

Bytes Hostile(const SetupShape& setup) {
  return vorbis_headers::OggFile(vorbis_headers::Headers(setup));
}

// libogg checks the page every capture pattern claims before it steps past it: 1 MB of patterns
// "OggS" after a genuine file's pages cost it 2.4 GB of checksums (seconds of CPU). (A megabyte,
// not a mebibyte: with the start, what a stream from memory copies stays below the 1 MiB the
// refusals may allocate at once.)
constexpr int kCapturePatterns = 250000;

Bytes GenuineStartAndCapturePatterns() {
  Bytes file = sound_fixtures::EncodeOggVorbis(1, 22050, 4000);
  for (int i = 0; i < kCapturePatterns; ++i) file.insert(file.end(), {'O', 'g', 'g', 'S'});
  return file;
}

// What libvorbis 1.3.7 did with each before: the unused codebook crashed it; the lattices took
// 260 MB; the residues 160 MB; the chained file crashed it when its decode reached the second
// link.
std::vector<HostileFile> HostileFiles() {
  const SetupShape unusedCodebook{{{}, {1, 8388607, 0}}};
  const SetupShape lattices{
      {{}, {255, 65535, 1}, {255, 65535, 1}, {255, 65535, 1}, {255, 65535, 1}}};
  const SetupShape residues{{{4, 1 << 16, 0}}, 1, 64, 16};
  Bytes chained = sound_fixtures::EncodeOggVorbis(1, 22050, 22050);
  const Bytes second = Hostile(unusedCodebook);
  chained.insert(chained.end(), second.begin(), second.end());
  return {{"an unused codebook of 8,388,607 entries", Hostile(unusedCodebook)},
          {"a genuine start and 1 MB of capture patterns", GenuineStartAndCapturePatterns()},
          {"four lattice codebooks of 255 dimensions and 65,535 entries", Hostile(lattices)},
          {"64 residues of 16 classifications over a 4-dimensional group book", Hostile(residues)},
          {"a chained file whose second link has the unused codebook", chained}};
}

// What libvorbis 1.3.7 did with each before: set the first up for ever (and `mub` ignored SIGTERM
// in it); divided by zero at the second's first packet; spent 21.5 s of CPU and 276 MB decoding
// the third whole, 5.2 s and 61 MB the fourth; the fifth, within the bounds a packet and a second
// may cost, about 3.5 s.
std::vector<HostileFile> FilesTooCostlyToDecode() {
  using namespace vorbis_headers;
  // `packets` packets that make libvorbis do all a set-up at 8 kHz in 8192-sample blocks declares.
  const auto costliest = [](const SetupFields& setup, int packets) {
    return OggFileOf(HeadersOf(setup, 8000, 13, 13),
                     {AudioPacketWriter(setup, 13, 13, 1).Packet(0), packets, 4096});
  };
  const auto curves = [](int couplings, int rate, int packets) {
    return OggFileOf(HeadersOf(CurveAndCouplings(couplings), rate, 13, 13),
                     {kCurvePacket, packets, kCurvePacketSamples});
  };
  return {
      {"a lattice codebook of no dimensions",
       OggFileOf(HeadersOf(LatticeOfNoDimensions()), {{0}, 50, 128})},
      {"a residue 0 read with a codebook of no dimensions",
       OggFileOf(HeadersOf(ResidueOverNoDimensions(0)), {kResidueOverNoDimensionsPacket, 60, 128})},
      {"an order-255 curve and 256 couplings, 180.9 s at 200 kHz", curves(256, 200000, 8835)},
      {"an order-255 curve and 256 couplings, 180 s at 44.1 kHz", curves(256, 44100, 1938)},
      {"an order-255 curve and 128 couplings, 180 s at 44.1 kHz", curves(128, 44100, 1938)},
      // A packet walks a codebook's 65,535 dimensions for every partition and stage.
      {"a residue 0 whose stage codebooks are wider than its partitions, 4 packets",
       costliest(StageBooksWiderThanPartitions(), 4)},
      // Couplings branch on the signs of random values, which mispredicts.
      {"256 couplings over random values, 890 packets",
       costliest(CouplingsOverRandomValues(), 890)},
  };
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  return static_cast<bool>(out.write(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<std::streamsize>(bytes.size())));
}

class VorbisSetupBoundTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    blocksBefore_ = GetTrackedBlockCount();
    SetDirectSoundOutput(DirectSoundOutputManual);
    ASSERT_EQ(StartSoundSystem(), 0);
  }
  void TearDown() override {
    SetSoundLoadType(0);
    EXPECT_EQ(EndSoundSystem(), 0);
    SetDirectSoundOutput(DirectSoundOutputDevice);
    EXPECT_EQ(CountDirectSoundBuffers(), 0);
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "the leak report is empty";
    LogFixture::TearDown();
  }
  // `load` is refused, and nothing near what the file claims, not even a megabyte, was allocated.
  template <class Load>
  void ExpectRefusedCheaply(Load load) {
    LargestAllocationWatch watch;
    EXPECT_EQ(load(), -1);
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), std::size_t{1} << 20);
      EXPECT_LT(watch.PeakGrowth(), std::size_t{4} << 20);
    }
  }
  // The file, loaded from memory decoded and as a stream, is refused cheaply each time.
  void ExpectRefusedFromMemory(const Bytes& bytes) {
    for (const int loadType : {kLoadDecoded, kLoadStreamFromMemory}) {
      SCOPED_TRACE(loadType);
      ASSERT_EQ(SetSoundLoadType(loadType), 0);
      ExpectRefusedCheaply([&] {
        return LoadSoundDataFromFileImage(bytes.data(), static_cast<int>(bytes.size()), 3, -1);
      });
    }
  }
  int blocksBefore_ = 0;
};

TEST_F(VorbisSetupBoundTest, FromMemoryEachIsRefusedDecodedOrStreamed) {
  for (const HostileFile& file : HostileFiles()) {
    SCOPED_TRACE(file.name);
    ExpectRefusedFromMemory(file.bytes);
  }
  EXPECT_NE(ReadLog().find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos);
}

// By its name, from a file of its own or from inside an archive that stands for its folder, with
// each load type; the log names the file.
TEST_F(VorbisSetupBoundTest, ByNameFromAFileOrAnArchiveEachIsRefusedWithEachLoadType) {
  const TempFolder folder("vorbis-setup", TempFolder::kEnter);
  for (const HostileFile& file : HostileFiles()) {
    SCOPED_TRACE(file.name);
    ArchiveWriterFile entry;
    entry.path = "hostile.ogg";
    entry.bytes = file.bytes;
    ASSERT_TRUE(WriteFile("hostile.ogg", file.bytes));
    ASSERT_TRUE(WriteFile("sounds.kva", WriteArchive({entry}, ArchiveWriterOptions{})));
    for (const char* path : {"hostile.ogg", "sounds\\hostile.ogg"})
      for (const int loadType : {kLoadDecoded, kLoadStreamFromMemory, kLoadStreamFromFile}) {
        SCOPED_TRACE(std::string(path) + ", load type " + std::to_string(loadType));
        ASSERT_EQ(SetSoundLoadType(loadType), 0);
        ExpectRefusedCheaply([&] { return LoadSoundDataFile(path, 3, -1); });
        FlushArchiveCache();
      }
  }
  const std::string log = ReadLog();
  EXPECT_NE(log.find("右記の音声ファイルのロードに失敗しました_2：hostile.ogg"), std::string::npos);
  EXPECT_NE(log.find("右記のＷＡＶファイルのセットアップに失敗しました：hostile.ogg"),
            std::string::npos);
}

// The decoder refuses each file from its headers and packets before libvorbis decodes any of it.
// It is opened, and decoded whole where it opens, in a child first, bounded by an alarm: before,
// the child set the first up for ever, died of SIGFPE on the second and spent more than the alarm
// on the third; then the loader refuses each with every load type.
TEST_F(VorbisSetupBoundTest, FilesLibvorbisCannotSurviveOrDecodeWithinTheBoundsAreRefused) {
  for (const HostileFile& file : FilesTooCostlyToDecode()) {
    SCOPED_TRACE(file.name);
    std::string said;
    const int status = writefail::RunInChild(
        [&] {
          alarm(20);
          MemoryStreamRecord* memory =
              OpenMemoryStream(file.bytes.data(), static_cast<std::int32_t>(file.bytes.size()));
          StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
          SoundDecoderRecord decoder{};
          if (OpenSoundDecoder(&stream, &decoder) != 0) {
            std::fputs("refused", stdout);
            return;
          }
          WAVEFORMATEX format;
          void* pcm = nullptr;
          int bytes = 0;
          DecodeSoundToPcm(&decoder, &format, &pcm, &bytes);
          std::fputs("decoded", stdout);
        },
        &said);
    ASSERT_EQ(status, 0) << "ended by the alarm or a signal: " << said;
    ASSERT_EQ(said, "refused");
    ExpectRefusedFromMemory(file.bytes);
  }
  EXPECT_NE(ReadLog().find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos);
}

// Capture patterns after a genuine start, or alone, are refused having had libogg check little of
// what they claim.
TEST_F(VorbisSetupBoundTest, CapturePatternsAreRefusedAfterLittleChecking) {
  const Bytes genuine = GenuineStartAndCapturePatterns();
  const HostileFile files[] = {
      {"after a genuine start", genuine},
      {"alone", Bytes(genuine.end() - 4 * kCapturePatterns, genuine.end())}};
  for (const HostileFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::int64_t before = GetOggCaptureChecksLetThrough();
    EXPECT_EQ(
        LoadSoundDataFromFileImage(file.bytes.data(), static_cast<int>(file.bytes.size()), 3, -1),
        -1);
    EXPECT_LE(GetOggCaptureChecksLetThrough() - before,
              kOggFailedChecksMax + static_cast<std::int64_t>(file.bytes.size()));
  }
}

// A stream spends what a second of it costs as it plays, not the whole at once: the costly
// curves and couplings, 278 s of them, stream.
TEST_F(VorbisSetupBoundTest, ALongSoundWhoseSecondsAreAffordableStreams) {
  using namespace vorbis_headers;
  const Bytes file = OggFileOf(HeadersOf(CurveAndCouplings(128), 44100, 13, 13),
                               {kCurvePacket, 3000, kCurvePacketSamples});
  const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  ASSERT_NE(sound, -1) << ReadLog();
  EXPECT_EQ(GetSoundRecord(sound)->kind, kStreamSound);
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

TEST_F(VorbisSetupBoundTest, GenuineFilesAtSeveralQualitiesAndRatesLoadAsBefore) {
  const struct {
    int channels;
    int rate;
    float quality;
  } kGenuine[] = {
      {1, 8000, -0.1f}, {1, 22050, 0.4f}, {2, 44100, 1.0f}, {2, 48000, 0.0f}, {2, 96000, 0.6f}};
  for (const auto& genuine : kGenuine) {
    SCOPED_TRACE(std::to_string(genuine.channels) + " channels, " + std::to_string(genuine.rate) +
                 " Hz, quality " + std::to_string(genuine.quality));
    const Bytes file = sound_fixtures::EncodeOggVorbisOf(
        genuine.channels, genuine.rate, genuine.rate / 2, genuine.quality,
        [&](int frame, int channel) {
          return sound_fixtures::TestTone(frame, channel, genuine.rate);
        });
    const std::vector<std::int16_t> reference = sound_fixtures::DecodeOggVorbisReference(file);
    const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
    ASSERT_NE(sound, -1);
    const SoundRecord* record = GetSoundRecord(sound);
    EXPECT_EQ(record->kind, kNormalSound);
    ASSERT_EQ(record->pcmSize, static_cast<int>(reference.size() * 2));
    EXPECT_EQ(std::memcmp(record->pcmData, reference.data(), reference.size() * 2), 0);
    EXPECT_EQ(DeleteSoundData(sound), 0);
  }
}

// Each link is read in turn, front to back, and the length of the whole is both links'.
TEST_F(VorbisSetupBoundTest, AGenuineChainedFileLoadsBothItsLinks) {
  Bytes file = sound_fixtures::EncodeOggVorbis(1, 22050, 11025);
  const Bytes second = sound_fixtures::EncodeOggVorbisOf(
      1, 22050, 22050, 0.4f,
      [](int frame, int) { return sound_fixtures::TestTone(frame, 1, 22050); }, 0xC4A1);
  std::vector<std::int16_t> reference = sound_fixtures::DecodeOggVorbisReference(file);
  const std::vector<std::int16_t> secondPcm = sound_fixtures::DecodeOggVorbisReference(second);
  reference.insert(reference.end(), secondPcm.begin(), secondPcm.end());
  ASSERT_EQ(reference.size(), 11025u + 22050u);
  file.insert(file.end(), second.begin(), second.end());
  const int sound = LoadSoundDataFromFileImage(file.data(), static_cast<int>(file.size()), 1, -1);
  ASSERT_NE(sound, -1);
  const SoundRecord* record = GetSoundRecord(sound);
  ASSERT_EQ(record->pcmSize, static_cast<int>(reference.size() * 2));
  EXPECT_EQ(std::memcmp(record->pcmData, reference.data(), reference.size() * 2), 0);
  EXPECT_EQ(DeleteSoundData(sound), 0);
}

}  // namespace
