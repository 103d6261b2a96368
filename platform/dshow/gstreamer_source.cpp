// The graph's source for the movie files GStreamer decodes: a filter with an output pin per
// decoded stream (24-bit RGB video, top row first, and 16-bit PCM), each streamed to its
// downstream pin from a thread of its own while the filter is paused or running, and seeking in
// media time for the renderers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/dshow/gstreamer_pipeline.h"
#include "platform/dshow/media_time_seeking.h"
#include "platform/win32/file_path.h"
#include "platform/win32/kernel.h"

namespace {

// Frees only the format block and clears its pointer and size, so a second call on the same type
// frees nothing twice; the type's other fields are left as they are.
void FreeTypeBlock(AM_MEDIA_TYPE* type) {
  if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
}

// Deep copy: the target gets its own CoTaskMemAlloc'd format block, and pUnk is dropped because no
// reference is taken for it. If the allocation fails, the target has no block and a zero size, so
// FreeTypeBlock on it is still harmless.
HRESULT CopyType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
  *target = source;
  target->pUnk = nullptr;
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  // An empty format block is not allocated, which leaves pbFormat null.
  if (source.cbFormat == 0) return S_OK;
  target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
  if (target->pbFormat == nullptr) return E_OUTOFMEMORY;
  std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
  target->cbFormat = source.cbFormat;
  return S_OK;
}

// A type a caller names matches when what it names is ours; GUID_NULL names anything.
bool Matches(const AM_MEDIA_TYPE& ours, const AM_MEDIA_TYPE& asked) {
  // GUID_NULL on the asked side is a wildcard. For example, a query for MEDIATYPE_Video with a
  // GUID_NULL subtype and formattype matches a video pin's RGB24 type.
  const auto fits = [](const GUID& mine, const GUID& theirs) {
    return theirs == GUID_NULL || theirs == mine;
  };
  return fits(ours.majortype, asked.majortype) && fits(ours.subtype, asked.subtype) &&
         fits(ours.formattype, asked.formattype);
}

// Enumerates exactly one type, a copy of the pin's own type. position_ is 0 before that type has
// been handed out and 1 after.
class TypeEnumerator final : public PlatformComObject<IEnumMediaTypes> {
 public:
  explicit TypeEnumerator(const AM_MEDIA_TYPE& type) { CopyType(&type_, type); }
  ~TypeEnumerator() override { FreeTypeBlock(&type_); }
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (types == nullptr) return E_POINTER;
    ULONG given = 0;
    // Only the first Next after construction or Reset hands out the type. The caller owns both the
    // struct and its format block, which are allocated with CoTaskMemAlloc.
    if (count > 0 && position_ == 0) {
      auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      if (copy == nullptr) return E_OUTOFMEMORY;
      if (FAILED(CopyType(copy, type_))) {
        CoTaskMemFree(copy);
        return E_OUTOFMEMORY;
      }
      types[given++] = copy;
      position_ = 1;
    }
    if (fetched != nullptr) *fetched = given;
    // Fewer than asked gives S_FALSE: Next(2) from the start yields one type and S_FALSE. Next(0)
    // yields nothing and S_OK.
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The position is capped at 1. A count of zero or one returns S_OK, and any larger count
    // returns S_FALSE.
    position_ = std::min<ULONG>(1, position_ + count);
    return count == 0 || (position_ == 1 && count == 1) ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* clone = new (std::nothrow) TypeEnumerator(type_);
    if (clone == nullptr) return E_OUTOFMEMORY;
    // The clone starts where this enumerator stands, so it does not hand out the type again if
    // this one already has.
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 protected:
  bool Offers(REFIID riid) const override { return riid == IID_IEnumMediaTypes; }

 private:
  AM_MEDIA_TYPE type_{};
  ULONG position_ = 0;
};

// Holds a reference on every pin it lists for as long as it lives. A pin's AddRef goes to its
// filter, so the enumerator keeps the filter alive as well.
class PinEnumerator final : public PlatformComObject<IEnumPins> {
 public:
  explicit PinEnumerator(std::vector<IPin*> pins) : pins_(std::move(pins)) {
    for (IPin* pin : pins_) pin->AddRef();
  }
  ~PinEnumerator() override {
    for (IPin* pin : pins_) pin->Release();
  }
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr) return E_POINTER;
    ULONG given = 0;
    // Each pin handed out carries its own reference, which the caller must release.
    while (given < count && position_ < pins_.size()) {
      pins[given] = pins_[position_++];
      pins[given++]->AddRef();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    position_ = std::min<size_t>(pins_.size(), position_ + count);
    // Reaching the end gives S_FALSE, even when every pin asked for was skipped. With two pins,
    // Skip(1) from the start gives S_OK and Skip(2) gives S_FALSE.
    return position_ < pins_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** copy) override {
    if (copy == nullptr) return E_POINTER;
    // The clone copies the pointer list, and its constructor takes its own reference on each pin.
    auto* clone = new (std::nothrow) PinEnumerator(pins_);
    if (clone == nullptr) return E_OUTOFMEMORY;
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 protected:
  bool Offers(REFIID riid) const override { return riid == IID_IEnumPins; }

 private:
  std::vector<IPin*> pins_;
  size_t position_ = 0;
};

class GstSourceFilter;

// An output pin for one pipeline stream that also answers IMediaSeeking. Its reference count is
// the filter's, and the filter deletes it directly.
class GstOutputPin final : public IPin, public MediaTimeSeeking {
 public:
  GstOutputPin(GstSourceFilter* filter, int stream, const GstMovieStream& info);
  // The streaming thread is joined first, so it no longer uses the connection or allocator when
  // they are released.
  ~GstOutputPin() {
    StopStreaming();
    DropConnection();
    FreeTypeBlock(&type_);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *object = static_cast<IPin*>(this);
    } else if (riid == IID_IMediaSeeking) {
      *object = static_cast<IMediaSeeking*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // A pin lives as long as its filter.
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard guard(lock_);
    *pin = connected_;
    // *pin is written even when unconnected, so the caller sees null alongside
    // VFW_E_NOT_CONNECTED.
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    std::lock_guard guard(lock_);
    if (connected_ == nullptr) {
      *type = AM_MEDIA_TYPE{};
      return VFW_E_NOT_CONNECTED;
    }
    return CopyType(type, type_);
  }
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    // The name plus its terminator, two bytes per character: "Video" takes 12 bytes.
    const size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, name_.c_str(), bytes);
    return S_OK;
  }
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return Matches(type_, *type) ? S_OK : S_FALSE;
  }
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override {
    if (types == nullptr) return E_POINTER;
    *types = new (std::nothrow) TypeEnumerator(type_);
    return *types != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  // New segments arriving from downstream are accepted and ignored.
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // Seeking in media time: the positions belong to the filter.
  HRESULT GetDuration(LONGLONG* d) override;
  HRESULT GetStopPosition(LONGLONG* s) override;
  HRESULT GetCurrentPosition(LONGLONG* c) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;

  bool IsConnected() {
    std::lock_guard guard(lock_);
    return connected_ != nullptr;
  }
  const std::u16string& Name() const { return name_; }
  // Sets the position GetCurrentPosition reports until the next pulled piece replaces it.
  void MoveTo(LONGLONG position) { position_ = position; }
  void StartStreaming();
  void StopStreaming();

 private:
  void DropConnection();
  void Stream();
  // Delivers one decoded piece, cut into as many samples as the allocator's buffers need.
  bool Deliver(const GstMoviePiece& piece, bool* discontinuity);

  GstSourceFilter* filter_;
  int stream_;
  bool video_;
  // Bytes per video row, rounded up to a multiple of four. It stays 0 for audio, where Pull is
  // given 0.
  int pitch_ = 0;
  DWORD bytesPerSecond_ = 0;
  // Bytes per audio frame of all channels. It starts at 1 so a video pin never divides by zero.
  DWORD blockAlign_ = 1;
  // In 100 ns units; 0 when the stream did not say.
  LONGLONG frameDuration_ = 0;
  std::u16string name_;
  AM_MEDIA_TYPE type_{};
  std::mutex lock_;
  IPin* connected_ = nullptr;
  // input_ and allocator_ are set together with connected_ in Connect, and cleared together in
  // DropConnection.
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  // Where the pin's own stream is (a movie is only as far as its slowest stream): where a seek put
  // it until its first piece, then each piece's place, and the stop position once it has ended.
  std::atomic<LONGLONG> position_{0};
};

// True when a pipeline of the file opened again gives the streams the pins were made for.
bool SameStreams(const std::vector<GstMovieStream>& a, const std::vector<GstMovieStream>& b) {
  // The four-iterator std::equal also compares the counts. Sink and input pointers are left out
  // because a pipeline opened again has its own.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.video == y.video && x.width == y.width && x.height == y.height &&
           x.frameDuration == y.frameDuration && x.rate == y.rate && x.channels == y.channels;
  });
}

class GstSourceFilter final : public PlatformComObject<IBaseFilter> {
 public:
  GstSourceFilter(std::unique_ptr<GstMoviePipeline> pipeline, std::string posixPath)
      : pipeline_(std::move(pipeline)), path_(std::move(posixPath)) {
    // Pins are built in two passes, video then audio, and a video stream without a known width
    // gets no pin. stream_ keeps the pipeline index: with streams audio 0 and video 1, the pins
    // are video for stream 1, then audio for stream 0.
    const auto& streams = pipeline_->Streams();
    // Video first, as the graph renders pins in order.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].video == (pass == 0) && (!streams[i].video || streams[i].width > 0))
          pins_.push_back(new GstOutputPin(this, static_cast<int>(i), streams[i]));
  }
  // Pins are deleted directly, since their reference counts are the filter's own.
  ~GstSourceFilter() {
    for (GstOutputPin* pin : pins_) delete pin;
    if (clock_ != nullptr) clock_->Release();
  }
  bool HasPins() const { return !pins_.empty(); }

  bool Offers(REFIID riid) const override {
    return riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter;
  }

  // No class ID is reported; GUID_NULL is given instead.
  HRESULT GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = GUID_NULL;
    return S_OK;
  }
  // Each pin's thread is joined before the pipeline is paused. A stop while already stopped does
  // nothing.
  HRESULT Stop() override {
    std::lock_guard guard(stateLock_);
    if (state_ == State_Stopped) return S_OK;
    for (GstOutputPin* pin : pins_) pin->StopStreaming();
    pipeline_->SetFlowing(false);
    state_ = State_Stopped;
    return S_OK;
  }
  // Work happens only when leaving the stopped state. Going from running to paused only changes
  // state_, so the pins' threads keep delivering. A pin whose allocator fails to commit simply
  // gets no thread.
  HRESULT Pause() override {
    std::lock_guard guard(stateLock_);
    if (state_ == State_Stopped) {
      // The pipeline decodes only as far ahead as its sinks hold; the pins' threads pace it.
      if (!pipeline_->SetFlowing(true)) return E_FAIL;
      for (GstOutputPin* pin : pins_)
        if (pin->IsConnected()) pin->StartStreaming();
    }
    state_ = State_Paused;
    return S_OK;
  }
  // The reference start time is not used; samples carry running times from the pipeline. The
  // nested Pause takes stateLock_ again, which is why that lock is recursive.
  HRESULT Run(REFERENCE_TIME) override {
    std::lock_guard guard(stateLock_);
    if (state_ == State_Stopped) {
      const HRESULT paused = Pause();
      if (FAILED(paused)) return paused;
    }
    state_ = State_Running;
    return S_OK;
  }
  // Reads the atomic state without the lock; there is no transitional state to report.
  HRESULT GetState(DWORD, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // The new clock is referenced before the old one is released, so passing the current clock again
  // does not free it.
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard guard(stateLock_);
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    return S_OK;
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    std::lock_guard guard(stateLock_);
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
  }
  // The enumerator lists the pins in their order: video before audio.
  HRESULT EnumPins(IEnumPins** pins) override {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(std::vector<IPin*>(pins_.begin(), pins_.end()));
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT FindPin(LPCWSTR id, IPin** pin) override {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    for (GstOutputPin* candidate : pins_) {
      if (candidate->Name() == id) {
        *pin = candidate;
        candidate->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  HRESULT QueryFilterInfo(FILTER_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::lock_guard guard(stateLock_);
    // The name is truncated to 127 characters so the terminator fits FILTER_INFO's 128-character
    // array.
    const size_t length = std::min<size_t>(name_.size(), 127);
    std::memcpy(info->achName, name_.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    // The caller gets its own reference to the graph.
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  // The graph holds the filter, so the filter does not hold the graph.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    std::lock_guard guard(stateLock_);
    // The graph pointer is stored without a reference; a null graph clears it.
    graph_ = graph;
    name_ = name != nullptr ? name : u"";
    return S_OK;
  }
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  bool IsStopped() const { return state_ == State_Stopped; }
  GstMoviePipeline* Pipeline() { return pipeline_.get(); }

  // Positions in 100 ns units.
  LONGLONG Duration() const { return pipeline_->Duration() / 100; }
  LONGLONG Start() {
    std::lock_guard guard(positionLock_);
    return start_;
  }
  LONGLONG StopPosition() {
    std::lock_guard guard(positionLock_);
    // A negative stop_ means the end of the movie, so the duration is reported then.
    return stop_ < 0 ? Duration() : stop_;
  }
  HRESULT Seek(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    std::lock_guard state(stateLock_);
    // The graph stops its filters around a seek; the next run streams from the new place.
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    LONGLONG start, end;
    {
      std::lock_guard guard(positionLock_);
      // With no known duration, positions are clamped to the largest value whose nanosecond
      // product still fits in 64 bits, so the conversion below cannot overflow.
      const LONGLONG duration = Duration() > 0 ? Duration() : 0x7FFFFFFFFFFFFFFF / 100;
      // Only absolute positioning is applied, through the low two flag bits. Other modes leave the
      // stored position as it is, yet the seek still runs from the stored values. Once an absolute
      // stop is set, stop_ is never negative again.
      if (current != nullptr && (currentFlags & 3) == AM_SEEKING_AbsolutePositioning)
        start_ = std::clamp<LONGLONG>(*current, 0, duration);
      if (stop != nullptr && (stopFlags & 3) == AM_SEEKING_AbsolutePositioning)
        stop_ = std::clamp<LONGLONG>(*stop, 0, duration);
      start = start_;
      end = stop_;
    }
    // Every pin reports the new start before any data arrives from there.
    for (GstOutputPin* pin : pins_) pin->MoveTo(start);
    // Past the first link of a chained file the file is opened again, at its start.
    if (pipeline_->PassedFirstLink()) {
      // The file is opened again without an opening record. The new stream list must match the old
      // one, because each pin keeps its pipeline index and the media type it was made with.
      std::unique_ptr<GstMoviePipeline> again = GstMoviePipeline::Open(path_);
      if (again == nullptr || !SameStreams(again->Streams(), pipeline_->Streams())) return E_FAIL;
      pipeline_ = std::move(again);
      // A pipeline just opened already stands at the start, so a seek over the whole file is
      // skipped.
      if (start == 0 && end < 0) return S_OK;
    }
    // Back to nanoseconds: a start of 50,000,000 units (5 s) becomes 5,000,000,000 ns.
    return pipeline_->Seek(start * 100, end < 0 ? -1 : end * 100) ? S_OK : E_FAIL;
  }

 private:
  std::unique_ptr<GstMoviePipeline> pipeline_;
  std::string path_;
  std::vector<GstOutputPin*> pins_;
  // Recursive so that Run can call Pause while already holding it.
  std::recursive_mutex stateLock_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  IReferenceClock* clock_ = nullptr;
  // Not referenced; see JoinFilterGraph.
  IFilterGraph* graph_ = nullptr;
  std::u16string name_;
  std::mutex positionLock_;
  // start_ and stop_ are in 100 ns units, guarded by positionLock_.
  LONGLONG start_ = 0;
  // -1 means play to the end.
  LONGLONG stop_ = -1;
};

GstOutputPin::GstOutputPin(GstSourceFilter* filter, int stream, const GstMovieStream& info)
    : filter_(filter), stream_(stream), video_(info.video) {
  if (video_) {
    name_ = u"Video";
    // RGB24 rows are padded to four bytes: a width of 101 gives 303 bytes, plus 3 is 306, masked
    // to 304.
    pitch_ = (info.width * 3 + 3) & ~3;
    frameDuration_ = info.frameDuration / 100;
    VIDEOINFOHEADER header{};
    header.AvgTimePerFrame = frameDuration_;
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = info.width;
    // A negative height marks a top-down bitmap.
    header.bmiHeader.biHeight = -info.height;  // top row first, as GStreamer lays frames out
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 24;
    // Example: a pitch of 304 and 100 rows give 30,400 bytes, which is also the fixed sample size.
    header.bmiHeader.biSizeImage = static_cast<DWORD>(pitch_) * static_cast<DWORD>(info.height);
    type_.majortype = MEDIATYPE_Video;
    type_.subtype = MEDIASUBTYPE_RGB24;
    type_.formattype = FORMAT_VideoInfo;
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = header.bmiHeader.biSizeImage;
    // If the allocation fails, pbFormat stays null and cbFormat stays 0, and Connect then refuses
    // with E_OUTOFMEMORY.
    type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(header)));
    if (type_.pbFormat != nullptr) {
      std::memcpy(type_.pbFormat, &header, sizeof(header));
      type_.cbFormat = sizeof(header);
    }
  } else {
    name_ = u"Audio";
    // 16-bit samples take two bytes a channel: stereo at 44,100 Hz gives a block of 4 and 176,400
    // bytes a second.
    blockAlign_ = static_cast<DWORD>(info.channels) * 2;
    bytesPerSecond_ = static_cast<DWORD>(info.rate) * blockAlign_;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(info.channels);
    format.nSamplesPerSec = static_cast<DWORD>(info.rate);
    format.nAvgBytesPerSec = bytesPerSecond_;
    format.nBlockAlign = static_cast<WORD>(blockAlign_);
    format.wBitsPerSample = 16;
    type_.majortype = MEDIATYPE_Audio;
    type_.subtype = MEDIASUBTYPE_PCM;
    type_.formattype = FORMAT_WaveFormatEx;
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = blockAlign_;
    type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(format)));
    if (type_.pbFormat != nullptr) {
      std::memcpy(type_.pbFormat, &format, sizeof(format));
      type_.cbFormat = sizeof(format);
    }
  }
}

// A pin's lifetime is the filter's, so its references go to the filter.
ULONG GstOutputPin::AddRef() { return filter_->AddRef(); }
ULONG GstOutputPin::Release() { return filter_->Release(); }

// Connects only while stopped and unconnected, offering only the pin's own type. The receiver's
// allocator is preferred, with the standard memory allocator as fallback.
HRESULT GstOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (receiver == nullptr) return E_POINTER;
  if (type_.pbFormat == nullptr) return E_OUTOFMEMORY;
  std::lock_guard guard(lock_);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  // A null type means the pin's own. A given type must fit it, with GUID_NULL fields as wildcards.
  if (type != nullptr && !Matches(type_, *type)) return VFW_E_TYPE_NOT_ACCEPTED;
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  HRESULT result = receiver->ReceiveConnection(this, &type_);
  if (FAILED(result)) return result;
  IMemInputPin* input = nullptr;
  IMemAllocator* allocator = nullptr;
  result = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  // If the receiver lacks IMemInputPin, result stays failed and input stays null. Otherwise a
  // receiver without an allocator gets a new memory allocator.
  if (SUCCEEDED(result) && FAILED(input->GetAllocator(&allocator)))
    result = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  if (SUCCEEDED(result)) {
    // Video: a frame a buffer. Audio: a quarter of a second, cut where a piece is longer.
    const LONG bytes = video_ ? static_cast<LONG>(type_.lSampleSize)
                              : static_cast<LONG>(std::max<DWORD>(
                                    bytesPerSecond_ / 4 / blockAlign_ * blockAlign_, blockAlign_));
    // Three buffers, byte alignment, and no prefix.
    ALLOCATOR_PROPERTIES request{3, bytes, 1, 0}, actual{};
    result = allocator->SetProperties(&request, &actual);
    // Buffers smaller than asked are refused, because a video frame must fit one buffer.
    if (SUCCEEDED(result) && actual.cbBuffer < bytes) result = VFW_E_SIZENOTSET;
  }
  // FALSE: samples from this allocator are not read-only.
  if (SUCCEEDED(result)) result = input->NotifyAllocator(allocator, FALSE);
  if (FAILED(result)) {
    if (allocator != nullptr) allocator->Release();
    if (input != nullptr) input->Release();
    // Every failure after ReceiveConnection undoes the receiver's side and releases what was
    // taken.
    receiver->Disconnect();
    return result;
  }
  // The connection is stored only after every step has succeeded, under lock_.
  connected_ = receiver;
  connected_->AddRef();
  input_ = input;
  allocator_ = allocator;
  return S_OK;
}

void GstOutputPin::DropConnection() {
  std::lock_guard guard(lock_);
  if (allocator_ != nullptr) allocator_->Release();
  if (input_ != nullptr) input_->Release();
  if (connected_ != nullptr) connected_->Release();
  allocator_ = nullptr;
  input_ = nullptr;
  connected_ = nullptr;
}

HRESULT GstOutputPin::Disconnect() {
  // Like Connect, allowed only while the filter is stopped.
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  DropConnection();
  return S_OK;
}

HRESULT GstOutputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // The caller gets a reference to the filter.
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_OUTPUT;
  const size_t length = std::min<size_t>(name_.size(), 127);
  std::memcpy(info->achName, name_.data(), length * sizeof(WCHAR));
  info->achName[length] = 0;
  return S_OK;
}

HRESULT GstOutputPin::GetDuration(LONGLONG* d) { return Answer(d, filter_->Duration()); }
HRESULT GstOutputPin::GetStopPosition(LONGLONG* s) { return Answer(s, filter_->StopPosition()); }
// Each pin reports its own stream's position, not the filter's.
HRESULT GstOutputPin::GetCurrentPosition(LONGLONG* c) { return Answer(c, position_.load()); }
HRESULT GstOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                   DWORD stopFlags) {
  // Seeking through any pin seeks the whole filter, and is refused unless the filter is stopped.
  return filter_->Seek(current, currentFlags, stop, stopFlags);
}

// Any earlier thread is joined first. The allocator must commit before the thread starts, or
// GetBuffer could not supply samples.
void GstOutputPin::StartStreaming() {
  StopStreaming();
  if (allocator_ == nullptr || FAILED(allocator_->Commit())) return;
  quit_ = false;
  thread_ = std::thread([this] { Stream(); });
}

// A pin that has no thread has nothing to stop. The allocator stays decommitted until the next
// StartStreaming commits it.
void GstOutputPin::StopStreaming() {
  if (!thread_.joinable()) return;
  quit_ = true;
  // A thread waiting for a buffer wakes with the decommit.
  if (allocator_ != nullptr) allocator_->Decommit();
  thread_.join();
}

bool GstOutputPin::Deliver(const GstMoviePiece& piece, bool* discontinuity) {
  // Sample times come from the running time since the last seek. Media times come from the piece's
  // place in the file.
  const LONGLONG pieceStart = piece.runningTime / 100;
  LONGLONG pieceLength = piece.duration / 100;
  // Video without a duration uses the frame duration, or 1 unit when that is unknown too, so that
  // stop always lies after start.
  if (video_ && pieceLength <= 0) pieceLength = frameDuration_ > 0 ? frameDuration_ : 1;
  size_t at = 0;
  while (at < piece.bytes.size()) {
    IMediaSample* sample = nullptr;
    if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr)
      return false;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    size_t bytes =
        std::min<size_t>(piece.bytes.size() - at, static_cast<size_t>(sample->GetSize()));
    // Audio is cut on whole blocks. A 100,000-byte stereo piece with 44,100-byte buffers goes out
    // as 44,100, 44,100 and 11,800 bytes.
    if (!video_) bytes = bytes / blockAlign_ * blockAlign_;
    // A buffer too small for one block would loop forever, so delivery ends there.
    if (data == nullptr || bytes == 0) {
      sample->Release();
      return false;
    }
    std::memcpy(data, piece.bytes.data() + at, bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    REFERENCE_TIME start = pieceStart, stop = pieceStart + pieceLength;
    if (!video_) {
      // Audio times follow the byte offset: an offset of 44,100 bytes at 176,400 bytes a second
      // adds 2,500,000 units (0.25 s).
      start = pieceStart + static_cast<LONGLONG>(at) * kUnitsPerSecond / bytesPerSecond_;
      stop = pieceStart + static_cast<LONGLONG>(at + bytes) * kUnitsPerSecond / bytesPerSecond_;
    }
    sample->SetTime(&start, &stop);
    // Media time shifts the file position by the same offset as the sample time.
    LONGLONG mediaStart = piece.position / 100 + (start - pieceStart);
    LONGLONG mediaStop = mediaStart + (stop - start);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    // Only the first sample after streaming starts is flagged as a discontinuity.
    sample->SetDiscontinuity(*discontinuity ? TRUE : FALSE);
    *discontinuity = false;
    const HRESULT received = input_->Receive(sample);
    sample->Release();
    // Anything but S_OK, S_FALSE included, ends delivery and the thread.
    if (received != S_OK) return false;
    at += bytes;
  }
  return true;
}

// Runs on the pin's own thread. It announces the filter's segment, then pulls and delivers pieces
// until the stream ends, delivery fails or quit_ is set.
void GstOutputPin::Stream() {
  connected_->NewSegment(filter_->Start(), filter_->StopPosition(), 1.0);
  bool discontinuity = true;
  GstMoviePiece piece;
  for (;;) {
    if (quit_) return;
    // A 50 ms timeout lets the loop check quit_ often while no data comes.
    const int pulled = filter_->Pipeline()->Pull(stream_, &piece, 50, pitch_);
    if (pulled < 0) break;
    if (pulled == 0 || piece.bytes.empty()) continue;
    position_ = piece.position / 100;
    // If delivery fails, the thread ends without sending end of stream.
    if (!Deliver(piece, &discontinuity)) return;
  }
  // A stop that arrives at the end of the stream sends no end of stream.
  if (quit_) return;
  // At the end, the pin reports the stop position as its place.
  position_ = filter_->StopPosition();
  connected_->EndOfStream();
}

}  // namespace

BOOL GStreamerFindsMovieType(const BYTE* data, DWORD size) {
  return GstMoviePipeline::FindsMovieType(data, size) ? TRUE : FALSE;
}

HRESULT CreateGStreamerSourceFilter(LPCWSTR path, IBaseFilter** filter) {
  if (path == nullptr || filter == nullptr) return E_POINTER;
  *filter = nullptr;
  // The path is converted through the ANSI code page into a fixed buffer. A failed conversion,
  // such as a path too long for the buffer, reports VFW_E_NOT_FOUND.
  char narrow[MAX_PATH * 2];
  std::string posixPath;
  if (WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof(narrow), nullptr, nullptr) == 0 ||
      !ResolveEnginePath(narrow, posixPath))
    return VFW_E_NOT_FOUND;
  std::unique_ptr<GstMoviePipeline> pipeline = GstMoviePipeline::Open(posixPath);
  if (pipeline == nullptr) return VFW_E_UNSUPPORTED_STREAM;
  auto* source = new (std::nothrow) GstSourceFilter(std::move(pipeline), posixPath);
  if (source == nullptr) return E_OUTOFMEMORY;
  // A file whose streams give no pins is refused, and the filter is released because the caller
  // receives nothing.
  if (!source->HasPins()) {
    source->Release();
    return VFW_E_UNSUPPORTED_STREAM;
  }
  *filter = source;
  return S_OK;
}
