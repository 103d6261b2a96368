// Seeks in Ogg Vorbis sounds: the file layer finds the page before the sample by bisection and
// reads a few pages, not the sound before it; the PCM after a seek is the PCM a decode from the
// start gives there, in a long file and in each link of a chained one; a page hidden inside a
// packet, which a bisection over the file's bytes would take for a page, is never read as one; a
// link whose headers libvorbis refuses is never reached, nor one in another format than the first;
// a seek after damage starts afresh.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "media/sound_decoder.h"
#include "sound_fixtures.h"
#include "system/tracked_memory.h"
#include "vorbis_headers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sound_fixtures::DecodeOggVorbisReference;
using sound_fixtures::EncodeOggVorbisOf;
using sound_fixtures::TestTone;

// A memory stream that counts the bytes read through it.
struct CountedStream {
  MemoryStreamRecord* memory;
  std::int64_t bytesRead;
};

CountedStream* AsCounted(std::intptr_t handle) { return reinterpret_cast<CountedStream*>(handle); }
std::intptr_t MemoryOf(std::intptr_t handle) {
  return reinterpret_cast<std::intptr_t>(AsCounted(handle)->memory);
}

constexpr StreamOps kCountedOps = {
    [](std::intptr_t handle) { return TellMemoryStream(MemoryOf(handle)); },
    [](std::intptr_t handle, std::int32_t offset, int origin) {
      return SeekMemoryStream(MemoryOf(handle), offset, origin);
    },
    [](void* buffer, std::size_t size, std::size_t count, std::intptr_t handle) {
      const std::size_t read = ReadMemoryStream(buffer, size, count, MemoryOf(handle));
      AsCounted(handle)->bytesRead += static_cast<std::int64_t>(read * size);
      return read;
    },
    [](std::intptr_t handle) { return EofMemoryStream(MemoryOf(handle)); },
    [](std::intptr_t handle) { return IdleCheckMemoryStream(MemoryOf(handle)); },
    [](std::intptr_t) { return 0; }};

// The Ogg Vorbis decoder alone over the bytes, closed with them.
class VorbisDecoderOver {
 public:
  explicit VorbisDecoderOver(Bytes bytes) : bytes_(std::move(bytes)) {
    SetSoundDecoderDisableMask(0x1F & ~kSoundDecoderSkipOggVorbis);
    counted_.memory = OpenMemoryStream(bytes_.data(), static_cast<std::int32_t>(bytes_.size()));
    const StreamRecord stream{kCountedOps, reinterpret_cast<std::intptr_t>(&counted_)};
    result_ = OpenSoundDecoder(&stream, &decoder_);
    SetSoundDecoderDisableMask(0);
  }
  ~VorbisDecoderOver() {
    if (result_ == 0) CloseSoundDecoder(&decoder_);
    CloseMemoryStream(reinterpret_cast<std::intptr_t>(counted_.memory));
  }
  int result() const { return result_; }
  SoundDecoderRecord* get() { return &decoder_; }
  std::int64_t bytesRead() const { return counted_.bytesRead; }
  // The PCM at `sample` after a seek there: up to `bytes` of it.
  Bytes ReadAt(int sample, int bytes) {
    SeekSoundDecoder(&decoder_, sample);
    Bytes out(static_cast<std::size_t>(bytes));
    const int got = ReadSoundDecoder(&decoder_, out.data(), bytes);
    out.resize(static_cast<std::size_t>(std::max(got, 0)));
    return out;
  }

 private:
  Bytes bytes_;
  CountedStream counted_{};
  SoundDecoderRecord decoder_{};
  int result_ = -1;
};

Bytes PcmBytes(const std::vector<std::int16_t>& samples) { return sound_fixtures::Bytes(samples); }

// What a decode from the start gives from `sample` on, up to `bytes`.
Bytes Expected(const Bytes& pcm, int sample, int block, int bytes) {
  const std::size_t from = std::min(pcm.size(), static_cast<std::size_t>(sample) * block);
  const std::size_t to = std::min(pcm.size(), from + static_cast<std::size_t>(bytes));
  return Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(from),
               pcm.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes Link(int channels, int rate, int frames, int serial, float pitch, const Bytes& comment = {}) {
  return EncodeOggVorbisOf(
      channels, rate, frames, 0.2f,
      [=](int frame, int channel) { return TestTone(frame, channel, rate) * pitch; }, serial,
      comment);
}

class OggVorbisSeekTest : public ::testing::Test {
 protected:
  void SetUp() override { blocksBefore_ = GetTrackedBlockCount(); }
  void TearDown() override {
    EXPECT_EQ(GetTrackedBlockCount(), blocksBefore_) << "every tracked block is released";
  }
  int blocksBefore_ = 0;
};

// A tone in noise, which takes many bytes a second.
float Noisy(int frame, int rate) {
  const std::uint32_t hash = static_cast<std::uint32_t>(frame) * 2654435761u;
  return TestTone(frame, 0, rate) * 0.5f + static_cast<float>(hash >> 8) / (1 << 24) * 0.4f - 0.2f;
}

// Two minutes of mono sound in 1.5 MB: a seek anywhere reads a few pages through the stream, a
// small part of what a decode from the start up to the sample reads, and lands on the sample.
TEST_F(OggVorbisSeekTest, ALongFileSeeksByReadingAFewPagesAndLandsOnTheSample) {
  constexpr int kRate = 22050;
  constexpr int kFrames = kRate * 120;
  const Bytes file = EncodeOggVorbisOf(1, kRate, kFrames, 0.6f,
                                       [](int frame, int) { return Noisy(frame, kRate); });
  const Bytes pcm = PcmBytes(DecodeOggVorbisReference(file));
  ASSERT_EQ(pcm.size(), static_cast<std::size_t>(kFrames) * 2);
  VorbisDecoderOver decoder(file);
  ASSERT_EQ(decoder.result(), 0);
  for (const int sample : {kRate * 100 + 17, kRate * 3, kFrames - 300, kRate * 60, 1000, 0}) {
    SCOPED_TRACE(sample);
    const std::int64_t before = decoder.bytesRead();
    EXPECT_EQ(decoder.ReadAt(sample, 3000), Expected(pcm, sample, 2, 3000));
    EXPECT_EQ(decoder.get()->position, sample * 2 + std::min(3000, (kFrames - sample) * 2));
    const std::int64_t read = decoder.bytesRead() - before;
    EXPECT_LT(read, 160 * 1024) << "of a file of " << file.size() << " bytes";
  }
}

// A chained file of three links of other rates' tones: a seek to the first samples of a link, to
// its middle and to its last samples lands in that link, on the sample a decode from the start
// gives there.
TEST_F(OggVorbisSeekTest, AChainedFileSeeksIntoEachLink) {
  const int lengths[] = {11025, 30000, 52000};
  Bytes file;
  Bytes pcm;
  for (int i = 0; i < 3; ++i) {
    const Bytes link = Link(2, 22050, lengths[i], 0x100 + i, 1.0f - 0.3f * i);
    file.insert(file.end(), link.begin(), link.end());
    const Bytes linkPcm = PcmBytes(DecodeOggVorbisReference(link));
    ASSERT_EQ(linkPcm.size(), static_cast<std::size_t>(lengths[i]) * 4);
    pcm.insert(pcm.end(), linkPcm.begin(), linkPcm.end());
  }
  VorbisDecoderOver decoder(file);
  ASSERT_EQ(decoder.result(), 0);
  EXPECT_EQ(GetSoundDecoderTotalBytes(decoder.get()), static_cast<int>(pcm.size()));
  int start = 0;
  for (int i = 0; i < 3; ++i) {
    for (const int sample : {start, start + lengths[i] / 2, start + lengths[i] - 100}) {
      SCOPED_TRACE("link " + std::to_string(i) + ", sample " + std::to_string(sample));
      SeekSoundDecoder(decoder.get(), sample);
      EXPECT_EQ(decoder.get()->oggVorbis.file.current_link, i);
      EXPECT_EQ(decoder.ReadAt(sample, 2000), Expected(pcm, sample, 4, 2000));
    }
    start += lengths[i];
  }
  EXPECT_EQ(decoder.ReadAt(0, 1 << 20), Expected(pcm, 0, 4, 1 << 20)) << "all of it from the start";
}

// An Ogg page that begins a stream of two channels, with all three of its headers.
Bytes HiddenPage(int serial, const vorbis_headers::SetupShape& setup) {
  const std::vector<Bytes> headers = vorbis_headers::Headers(setup, 2);
  Bytes page = {'O', 'g', 'g', 'S', 0, 2};
  for (int i = 0; i < 8; ++i) page.push_back(0);  // granule position
  for (const int value : {serial, 0, 0}) {        // serial number, page number, checksum
    for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  Bytes lacing;
  for (const Bytes& header : headers) {
    std::size_t left = header.size();
    for (; left >= 255; left -= 255) lacing.push_back(255);
    lacing.push_back(static_cast<std::uint8_t>(left));
  }
  page.push_back(static_cast<std::uint8_t>(lacing.size()));
  page.insert(page.end(), lacing.begin(), lacing.end());
  for (const Bytes& header : headers) page.insert(page.end(), header.begin(), header.end());
  ogg_page view{page.data(), 27 + static_cast<long>(lacing.size()),
                page.data() + 27 + lacing.size(),
                static_cast<long>(page.size() - 27 - lacing.size())};
  ogg_page_checksum_set(&view);
  return page;
}

// An Ogg Vorbis file of hand-made headers whose sound begins with `first`, a packet libvorbis
// passes over, then goes on with 400 silent packets. `first` begins a page of its own, or when
// `afterSetUp` the page the set-up header ends.
Bytes OggFileWith(const Bytes& first, int serial, bool afterSetUp = false) {
  const std::vector<Bytes> headers = vorbis_headers::Headers({});
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  Bytes out;
  ogg_page page;
  const auto put = [&](const Bytes& bytes, int number, bool last, ogg_int64_t granule) {
    ogg_packet packet{const_cast<std::uint8_t*>(bytes.data()),
                      static_cast<long>(bytes.size()),
                      number == 0,
                      last,
                      granule,
                      number};
    ogg_stream_packetin(&stream, &packet);
  };
  for (int i = 0; i < 3; ++i) {
    put(headers[static_cast<std::size_t>(i)], i, false, 0);
    if (i == 0 || (i == 2 && !afterSetUp))
      while (ogg_stream_flush(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  }
  put(first, 3, false, 0);
  while (ogg_stream_flush(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  const Bytes silence = {0};
  for (int i = 0; i < 400; ++i) {
    put(silence, 4 + i, i == 399, static_cast<ogg_int64_t>(i) * 128);
    while (ogg_stream_pageout(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  }
  while (ogg_stream_flush(&stream, &page) != 0) vorbis_headers::AppendPage(out, page);
  ogg_stream_clear(&stream);
  return out;
}

// libvorbisfile over the bytes themselves, with a seek: it bisects the file's bytes. It may go on
// reading without end there, so the bytes give out after fifty times the file.
struct NaiveOpen {
  struct Source {
    const Bytes* bytes;
    std::size_t position;
    std::size_t read;
    bool exhausted;
  };
  explicit NaiveOpen(const Bytes& bytes) : source{&bytes, 0, 0, false} {
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* buffer, size_t size, size_t count, void* data) -> size_t {
      auto* s = static_cast<Source*>(data);
      s->exhausted = s->exhausted || s->read > s->bytes->size() * 50;
      if (s->exhausted) return 0;
      const std::size_t bytes = std::min(s->bytes->size() - s->position, size * count);
      std::memcpy(buffer, s->bytes->data() + s->position, bytes);
      s->position += bytes;
      s->read += bytes;
      return bytes / size;
    };
    callbacks.seek_func = [](void* data, ogg_int64_t offset, int origin) -> int {
      auto* s = static_cast<Source*>(data);
      const ogg_int64_t base = origin == SEEK_SET   ? 0
                               : origin == SEEK_CUR ? static_cast<ogg_int64_t>(s->position)
                                                    : static_cast<ogg_int64_t>(s->bytes->size());
      if (s->exhausted) return -1;
      s->position = static_cast<std::size_t>(base + offset);
      return 0;
    };
    callbacks.tell_func = [](void* data) -> long {
      return static_cast<long>(static_cast<Source*>(data)->position);
    };
    opened = ov_open_callbacks(&source, &file, nullptr, 0, callbacks) == 0;
  }
  ~NaiveOpen() {
    if (opened) ov_clear(&file);
  }
  // Whether the open took a hidden page for a link's start (the file's streams are mono), or went
  // on reading without end.
  bool Misled() const {
    for (int i = 0; opened && i < file.links; ++i)
      if (file.vi[i].channels != 1) return true;
    return source.exhausted;
  }
  Source source;
  OggVorbis_File file{};
  bool opened = false;
};

// A chained file whose first link carries, after its headers, a packet that is no audio packet
// (libvorbis passes over it) holding a thousand times over a page that begins a stream of its own,
// with the second link's serial number, and all its headers. A bisection over the file's bytes,
// looking for the second link, lands inside that packet's pages and takes the hidden page for the
// second link's start (with another serial number it loops without end); the decoder never reads
// it: it opens the two real links, decodes them as a decode front to back does, seeks anywhere, and
// libvorbis never sees the hidden set-up (a codebook of 4,194,304 entries, a block of 4 MB as
// libvorbis reads it).
TEST_F(OggVorbisSeekTest, APageHiddenInsideAPacketIsNeverReadAsAPage) {
  const Bytes hidden = HiddenPage(0x200, {{{1, 1 << 22, 0}}});
  Bytes holder = {0xFF};
  for (int i = 0; i < 1000; ++i) holder.insert(holder.end(), hidden.begin(), hidden.end());
  Bytes file = OggFileWith(holder, 0x100);
  Bytes pcm = PcmBytes(DecodeOggVorbisReference(file, false));
  const Bytes second = Link(1, 22050, 22050, 0x200, 0.5f);
  file.insert(file.end(), second.begin(), second.end());
  const Bytes secondPcm = PcmBytes(DecodeOggVorbisReference(second));
  pcm.insert(pcm.end(), secondPcm.begin(), secondPcm.end());
  ASSERT_EQ(secondPcm.size(), 22050u * 2);
  const int samples = static_cast<int>(pcm.size() / 2);

  {
    LargestAllocationWatch watch;
    const NaiveOpen naive(file);
    EXPECT_TRUE(naive.Misled()) << "a bisection over the bytes is misled by the hidden page";
    if (LargestAllocationWatch::Available()) {
      EXPECT_GE(watch.Largest(), std::size_t{4} << 20) << "and libvorbis reads its set-up";
    }
  }

  Bytes whole(pcm.size() + 100);
  {
    LargestAllocationWatch watch;
    VorbisDecoderOver decoder(file);
    ASSERT_EQ(decoder.result(), 0);
    EXPECT_EQ(decoder.get()->oggVorbis.file.links, 2);
    for (const int sample : {samples - 1000, 100, samples / 2, samples - 22050, 0})
      EXPECT_EQ(decoder.ReadAt(sample, 4000), Expected(pcm, sample, 2, 4000)) << sample;
    SeekSoundDecoder(decoder.get(), 0);
    whole.resize(static_cast<std::size_t>(
        ReadSoundDecoder(decoder.get(), whole.data(), static_cast<int>(whole.size()))));
    if (LargestAllocationWatch::Available()) {
      EXPECT_LT(watch.Largest(), std::size_t{1} << 20);
    }
  }
  EXPECT_EQ(whole, pcm);
}

// A chained file whose second link's set-up header libvorbis refuses, then a third link: the
// decode ends with the first link, the file layer is shown that link alone, and a seek past it
// finds nothing instead of the links after.
TEST_F(OggVorbisSeekTest, ALinkWhoseHeadersLibvorbisRefusesIsNeverReached) {
  Bytes file = Link(1, 22050, 22050, 0x100, 1.0f);
  std::vector<Bytes> refused = vorbis_headers::Headers({});
  refused[2].resize(refused[2].size() / 2);
  const Bytes second = vorbis_headers::OggFile(refused, 200, 0x200);
  const Bytes third = Link(1, 22050, 22050, 0x300, 0.5f);
  file.insert(file.end(), second.begin(), second.end());
  file.insert(file.end(), third.begin(), third.end());
  const Bytes pcm = PcmBytes(DecodeOggVorbisReference(Link(1, 22050, 22050, 0x100, 1.0f)));
  VorbisDecoderOver decoder(file);
  ASSERT_EQ(decoder.result(), 0);
  EXPECT_EQ(decoder.get()->oggVorbis.file.links, 1);
  EXPECT_EQ(GetSoundDecoderTotalBytes(decoder.get()), static_cast<int>(pcm.size()));
  EXPECT_TRUE(decoder.ReadAt(30000, 1000).empty());
  EXPECT_TRUE(decoder.ReadAt(22050 + 100, 1000).empty());
  EXPECT_EQ(decoder.ReadAt(100, 1 << 20), Expected(pcm, 100, 2, 1 << 20));
}

// A link whose sound does not begin on a page of its own (its first page after the headers goes
// on with a packet begun on the set-up header's page): libvorbisfile's search for a sample there
// reads a packet it never got and may run on without end, so the link is not shown to it. The link
// before it decodes and seeks as before; a seek into the link finds nothing; alone, such a file is
// no Ogg Vorbis file.
TEST_F(OggVorbisSeekTest, ALinkWhoseSoundGoesOnFromTheSetUpPageIsNotShown) {
  const Bytes apart(70000, 0xFF);
  const Bytes joined = OggFileWith(apart, 0x200, true);
  EXPECT_NE(VorbisDecoderOver(joined).result(), 0);
  ASSERT_EQ(VorbisDecoderOver(OggFileWith(apart, 0x200)).result(), 0);

  const Bytes first = Link(1, 22050, 22050, 0x100, 1.0f);
  Bytes file = first;
  file.insert(file.end(), joined.begin(), joined.end());
  const Bytes pcm = PcmBytes(DecodeOggVorbisReference(first));
  VorbisDecoderOver decoder(file);
  ASSERT_EQ(decoder.result(), 0);
  EXPECT_EQ(decoder.get()->oggVorbis.file.links, 1);
  EXPECT_EQ(GetSoundDecoderTotalBytes(decoder.get()), static_cast<int>(pcm.size()));
  for (const int sample : {22050 + 5000, 22050 + 100, 23000})
    EXPECT_TRUE(decoder.ReadAt(sample, 1000).empty()) << sample;
  EXPECT_EQ(decoder.ReadAt(5000, 4000), Expected(pcm, 5000, 2, 4000));
  EXPECT_EQ(decoder.ReadAt(0, 1 << 20), pcm);
}

// A chained file whose second link has other channels or another rate than the first: a sound has
// one format, so the sound ends before that link, whether it is read on into or sought into, and
// a third link in the first link's format after it is not reached either.
TEST_F(OggVorbisSeekTest, ALinkInAnotherFormatEndsTheSoundReadOnOrSoughtInto) {
  const struct {
    const char* name;
    int channels;
    int rate;
    int otherChannels;
    int otherRate;
  } kCases[] = {
      {"stereo, then mono", 2, 22050, 1, 22050},
      {"mono, then stereo", 1, 22050, 2, 22050},
      {"22,050 Hz, then 44,100 Hz", 1, 22050, 1, 44100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes first = Link(c.channels, c.rate, 22050, 0x100, 1.0f);
    const Bytes other = Link(c.otherChannels, c.otherRate, 22050, 0x200, 0.5f);
    const Bytes third = Link(c.channels, c.rate, 22050, 0x300, 0.7f);
    Bytes file = first;
    file.insert(file.end(), other.begin(), other.end());
    file.insert(file.end(), third.begin(), third.end());
    const Bytes pcm = PcmBytes(DecodeOggVorbisReference(first));
    const int block = 2 * c.channels;
    VorbisDecoderOver decoder(file);
    ASSERT_EQ(decoder.result(), 0);
    EXPECT_EQ(decoder.get()->oggVorbis.file.links, 1);
    EXPECT_EQ(GetSoundDecoderTotalBytes(decoder.get()), static_cast<int>(pcm.size()));
    EXPECT_EQ(decoder.get()->outputFormat.nChannels, c.channels);
    EXPECT_EQ(decoder.get()->outputFormat.nSamplesPerSec, static_cast<DWORD>(c.rate));
    for (const int sample : {22050 + 100, 22050 + 11025, 2 * 22050 + 100})
      EXPECT_TRUE(decoder.ReadAt(sample, 1000).empty()) << sample;
    EXPECT_EQ(decoder.ReadAt(0, 1 << 20), pcm) << "read on, the sound ends with the first link";
    EXPECT_EQ(decoder.ReadAt(20000, 1 << 20), Expected(pcm, 20000, block, 1 << 20));
  }
}

// Damage in the middle of a file ends its decode; a seek back to the start (a loop's restart)
// decodes it again up to the damage, and a seek before the damage lands on its sample.
TEST_F(OggVorbisSeekTest, ASeekAfterDamageStartsAfresh) {
  Bytes file = Link(2, 44100, 44100 * 4, 0x5EED, 1.0f);
  const Bytes pcm = PcmBytes(DecodeOggVorbisReference(file));
  for (std::size_t i = file.size() * 3 / 4; i < file.size() * 3 / 4 + 64; ++i) file[i] ^= 0x5A;
  VorbisDecoderOver decoder(file);
  ASSERT_EQ(decoder.result(), 0);
  const Bytes first = decoder.ReadAt(0, 1 << 22);
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first.size(), pcm.size());
  EXPECT_EQ(first, Expected(pcm, 0, 4, static_cast<int>(first.size())));
  EXPECT_EQ(decoder.ReadAt(0, 1 << 22), first);
  EXPECT_EQ(decoder.ReadAt(44100, 8000), Expected(pcm, 44100, 4, 8000));
}

}  // namespace
