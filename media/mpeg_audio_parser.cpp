// The graph's MPEG-audio parser over libmpg123: it reads the stream through the source's
// IAsyncReader where its bytes already are (a sound's file image is never copied for it), learns
// its format and length by walking its frames when connected, then decodes it to 16-bit PCM a
// sample at a time while its output pin streams, so that no more of the sound is ever decoded than
// its receiver has taken. Its output pin answers the graph's duration.
#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "media/dshow_framework.h"
#include "media/dshow_renderer.h"
#include "media/graph_filters.h"
#include "media/media_time_output_pin.h"
#include "platform/acm/mpeg_audio.h"
#include "platform/dshow/media_time_seeking.h"

namespace {

constexpr LONGLONG kLargestStream = 256 << 20;
constexpr LONG kChunkBytes = 16384;

// libmpg123 reading the source's stream of `length` bytes, which it may seek in, a piece at a time
// as it asks.
struct SourceReader {
  IAsyncReader* source;
  LONGLONG length;
  LONGLONG position;
};

ssize_t ReadSource(void* handle, void* buffer, size_t bytes) {
  auto* reader = static_cast<SourceReader*>(handle);
  const LONGLONG asked = static_cast<LONGLONG>(std::min<size_t>(bytes, LONG_MAX));
  const LONG given = static_cast<LONG>(std::min(asked, reader->length - reader->position));
  if (given <= 0) return 0;
  if (reader->source->SyncRead(reader->position, given, static_cast<BYTE*>(buffer)) != S_OK)
    return -1;
  reader->position += given;
  return given;
}

off_t SeekSource(void* handle, off_t offset, int whence) {
  auto* reader = static_cast<SourceReader*>(handle);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(reader->position)
                                          : static_cast<off_t>(reader->length);
  if (offset < -base || base + offset > static_cast<off_t>(reader->length)) return -1;
  reader->position = base + offset;
  return static_cast<off_t>(reader->position);
}

// A handle decoding `reader` to interleaved 16-bit PCM at the stream's own rate and channel
// count, its format in `format`; null when no frame gives a format.
mpg123_handle* OpenMpegAudio(SourceReader* reader, WAVEFORMATEX* format) {
  StartMpg123();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (handle == nullptr) return nullptr;
  // An ID3v2 tag is stepped over, never taken in: libmpg123 would first allocate whatever size
  // the tag claims (up to 256 MiB), and the parser has no use for its frames.
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0);
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_replace_reader_handle(handle, ReadSource, SeekSource, nullptr) != MPG123_OK ||
      mpg123_open_handle(handle, reader) != MPG123_OK ||
      mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK ||
      encoding != MPG123_ENC_SIGNED_16 || rate <= 0 || channels <= 0) {
    mpg123_delete(handle);
    return nullptr;
  }
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = static_cast<WORD>(channels);
  format->nSamplesPerSec = static_cast<DWORD>(rate);
  format->wBitsPerSample = 16;
  format->nBlockAlign = static_cast<WORD>(channels * 2);
  format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
  format->cbSize = 0;
  return handle;
}

class MpegAudioParser;

class ParserInputPin final : public K_CPinBase {
 public:
  ParserInputPin(MpegAudioParser* parser, CRITICAL_SECTION* lock);
  ~ParserInputPin() override { BreakPeer(); }
  HRESULT AcceptsMediaType(const MediaTypeObject* type) override {
    if (type == nullptr) return E_POINTER;
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_MPEG1Audio
               ? S_OK
               : S_FALSE;
  }
  HRESULT CompletePeer(IPin* pin) override;
  HRESULT BreakPeer() override;

 private:
  MpegAudioParser* parser_;
};

class ParserOutputPin final : public MediaTimeOutputPin {
 public:
  ParserOutputPin(MpegAudioParser* parser, CRITICAL_SECTION* lock);
  ~ParserOutputPin() override { StopStreaming(); }
  HRESULT AcceptsMediaType(const MediaTypeObject* type) override;
  HRESULT MediaTypeAt(int position, MediaTypeObject* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kChunkBytes);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }
  HRESULT PinActive() override {
    const HRESULT result = K_COutputPinBase::PinActive();
    if (FAILED(result)) return result;
    StopStreaming();
    quit_ = false;
    delivered_ = 0;
    thread_ = std::thread([this] { Stream(); });
    return S_OK;
  }
  HRESULT PinInactive() override {
    StopStreaming();
    return K_COutputPinBase::PinInactive();
  }

  // Positions in media time: the stream always plays from its start.
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }

 private:
  void StopStreaming() {
    if (!thread_.joinable()) return;
    quit_ = true;
    if (allocator_ != nullptr) allocator_->Decommit();
    thread_.join();
  }
  void Stream();
  LONGLONG ToMediaTime(LONGLONG samples) const;
  MpegAudioParser* parser_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<LONGLONG> delivered_{0};  // sample frames
};

class MpegAudioParser final : public K_CFilterBase {
 public:
  MpegAudioParser()
      : K_CFilterBase(u"MPEG Audio Parser", nullptr, nullptr, GUID_NULL),
        input_(this, section_.Get()),
        output_(this, section_.Get()) {
    lock_ = section_.Get();
  }
  int PinCount() override { return 2; }
  K_CPinBase* PinAt(int index) override {
    return index == 0   ? static_cast<K_CPinBase*>(&input_)
           : index == 1 ? static_cast<K_CPinBase*>(&output_)
                        : nullptr;
  }
  // The connected source's reader, with a reference, and its stream's length.
  IAsyncReader* source = nullptr;
  LONGLONG length = 0;
  WAVEFORMATEX format{};
  LONGLONG samples = -1;  // sample frames the frames hold, -1 when unknown

 private:
  K_CCritSec section_;
  ParserInputPin input_;
  ParserOutputPin output_;
};

ParserInputPin::ParserInputPin(MpegAudioParser* parser, CRITICAL_SECTION* lock)
    : K_CPinBase(u"Parser input", parser, lock, nullptr, u"Input", PINDIR_INPUT), parser_(parser) {}

HRESULT ParserInputPin::CompletePeer(IPin* pin) {
  IAsyncReader* reader = nullptr;
  if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
    return E_NOINTERFACE;
  LONGLONG total = 0, available = 0;
  HRESULT result = reader->Length(&total, &available);
  if (SUCCEEDED(result) && (total <= 0 || total > kLargestStream)) result = E_FAIL;
  if (FAILED(result)) {
    reader->Release();
    return result;
  }
  // The frames are walked, not decoded, for the length; a stream none of whose frames gives a
  // format is no MPEG audio, and the connection is refused.
  SourceReader walk{reader, total, 0};
  WAVEFORMATEX format{};
  mpg123_handle* handle = OpenMpegAudio(&walk, &format);
  if (handle == nullptr) {
    reader->Release();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const bool scanned = mpg123_scan(handle) == MPG123_OK;
  const off_t samples = scanned ? mpg123_length(handle) : off_t{-1};
  mpg123_delete(handle);
  parser_->samples = samples >= 0 ? samples : -1;
  parser_->format = format;
  parser_->source = reader;
  parser_->length = total;
  return S_OK;
}

// The source is let go with its connection: the graph disconnects only while stopped, when the
// output pin no longer reads from it.
HRESULT ParserInputPin::BreakPeer() {
  if (parser_->source != nullptr) parser_->source->Release();
  parser_->source = nullptr;
  parser_->length = 0;
  return K_CPinBase::BreakPeer();
}

ParserOutputPin::ParserOutputPin(MpegAudioParser* parser, CRITICAL_SECTION* lock)
    : MediaTimeOutputPin(u"Parser output", parser, lock, nullptr, u"Output"), parser_(parser) {}

HRESULT ParserOutputPin::MediaTypeAt(int position, MediaTypeObject* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || parser_->format.nChannels == 0) return VFW_S_NO_MORE_ITEMS;
  ClearMediaType(type);
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->formattype = FORMAT_WaveFormatEx;
  type->lSampleSize = parser_->format.nBlockAlign;
  type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (type->pbFormat == nullptr) return E_OUTOFMEMORY;
  std::memcpy(type->pbFormat, &parser_->format, sizeof(WAVEFORMATEX));
  type->cbFormat = sizeof(WAVEFORMATEX);
  return S_OK;
}

HRESULT ParserOutputPin::AcceptsMediaType(const MediaTypeObject* type) {
  if (type == nullptr) return E_POINTER;
  MediaTypeObject own;
  ClearMediaType(&own);
  if (MediaTypeAt(0, &own) != S_OK) return S_FALSE;
  const bool same = MediaTypesEqual(own, *type);
  ReleaseMediaTypeContents(&own);
  return same ? S_OK : S_FALSE;
}

LONGLONG ParserOutputPin::ToMediaTime(LONGLONG samples) const {
  const LONGLONG rate = std::max<LONGLONG>(parser_->format.nSamplesPerSec, 1);
  return samples / rate * kUnitsPerSecond + samples % rate * kUnitsPerSecond / rate;
}

HRESULT ParserOutputPin::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  if (parser_->samples < 0 || parser_->format.nChannels == 0) return E_FAIL;
  *duration = ToMediaTime(parser_->samples);
  return S_OK;
}

HRESULT ParserOutputPin::GetCurrentPosition(LONGLONG* current) {
  return Answer(current, ToMediaTime(delivered_));
}

// Fills `data` with up to `room` bytes of whole sample frames; false once the stream has ended
// (its last frame, a frame that does not decode, or one of another format).
bool DecodeInto(mpg123_handle* handle, const WAVEFORMATEX& format, BYTE* data, size_t room,
                size_t* done) {
  *done = 0;
  for (;;) {
    size_t got = 0;
    const int result = mpg123_read(handle, data + *done, room - *done, &got);
    *done += got;
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(handle, &rate, &channels, &encoding);
      if (rate == static_cast<long>(format.nSamplesPerSec) && channels == format.nChannels &&
          encoding == MPG123_ENC_SIGNED_16)
        continue;
    }
    if (result != MPG123_OK) {
      *done -= *done % format.nBlockAlign;
      return false;
    }
    if (*done == room) return true;
  }
}

// Decodes straight into each sample the allocator lends, so that the stream is decoded only as
// fast as downstream takes it.
void ParserOutputPin::Stream() {
  SourceReader reader{parser_->source, parser_->length, 0};
  WAVEFORMATEX format{};
  mpg123_handle* handle = reader.source != nullptr ? OpenMpegAudio(&reader, &format) : nullptr;
  bool going = handle != nullptr;
  if (!going && !quit_) PassEndOfStream();
  while (going && !quit_) {
    IMediaSample* sample = nullptr;
    if (FAILED(TakeDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) break;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    size_t done = 0;
    going = DecodeInto(
        handle, format, data,
        static_cast<size_t>(sample->GetSize() / format.nBlockAlign) * format.nBlockAlign, &done);
    HRESULT delivered = S_OK;
    if (done > 0) {
      const LONGLONG first = delivered_;
      const LONGLONG last = first + static_cast<LONGLONG>(done / format.nBlockAlign);
      sample->SetActualDataLength(static_cast<LONG>(done));
      REFERENCE_TIME start = ToMediaTime(first);
      REFERENCE_TIME stop = ToMediaTime(last);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      delivered = DeliverSample(sample);
      delivered_ = last;
    }
    sample->Release();
    // Downstream that takes no more ends the stream without an end of stream to pass on.
    if (delivered != S_OK) break;
    if (!going && !quit_) PassEndOfStream();
  }
  if (handle != nullptr) mpg123_delete(handle);
}

}  // namespace

HRESULT CreateMpegAudioParser(const AM_MEDIA_TYPE* type, IBaseFilter** filter) {
  if (type == nullptr || filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (!(type->majortype == MEDIATYPE_Stream) || !(type->subtype == MEDIASUBTYPE_MPEG1Audio))
    return VFW_E_TYPE_NOT_ACCEPTED;
  auto* parser = new (std::nothrow) MpegAudioParser;
  if (parser == nullptr) return E_OUTOFMEMORY;
  *filter = parser->AsBaseFilter();
  (*filter)->AddRef();
  return S_OK;
}
