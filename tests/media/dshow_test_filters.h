// Small filters and pins made on the framework for the framework's tests, and a graph stand-in
// that records the events filters send it.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "media/dshow_framework.h"

namespace dshow_test {

// Builds a media type from the three GUIDs, clearing every other field first. A non-empty block is
// copied into CoTaskMemAlloc memory with cbFormat set to its size: an 18-byte block gives cbFormat
// 18. An empty block leaves the format fields as ClearMediaType set them. The pins here free the
// format memory of the types they store with ReleaseMediaTypeContents, so a type handed to one of
// them is not released again by the test.
inline MediaTypeObject MakeType(const GUID& major, const GUID& sub, const GUID& format,
                                std::vector<BYTE> block = {}) {
  MediaTypeObject type;
  ClearMediaType(&type);
  type.majortype = major;
  type.subtype = sub;
  type.formattype = format;
  if (!block.empty()) {
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
    std::copy(block.begin(), block.end(), type.pbFormat);
  }
  return type;
}

// A record of what pins were told, shared by the pins of one test.
using CallLog = std::vector<std::string>;

class TestFilter;

// An output pin whose types, acceptance, buffer sizes and allocator choice are set through its
// public fields. It writes its state changes to the shared CallLog as "<name> active", "<name>
// run" and "<name> inactive".
class TestOutputPin : public K_COutputPinBase {
 public:
  TestOutputPin(TestFilter* filter, CRITICAL_SECTION* lock, const char16_t* name, CallLog* log);
  // A type equal to any offered one is accepted. Otherwise acceptAny decides, and a refusal is
  // S_FALSE rather than an error.
  HRESULT AcceptsMediaType(const MediaTypeObject* type) override {
    if (type == nullptr) return E_POINTER;
    for (const auto& offered : offered_)
      if (MediaTypesEqual(offered, *type)) return S_OK;
    return acceptAny ? S_OK : S_FALSE;
  }
  // Offered types are enumerated in the order Offer added them. With two offered, position 1
  // returns a copy of the second type, and position 2 returns S_FALSE to end the enumeration.
  HRESULT MediaTypeAt(int position, MediaTypeObject* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(offered_.size())) return S_FALSE;
    return CopyMediaType(type, &offered_[position]);
  }
  // Asks for bufferCount buffers of bufferSize bytes and returns the result of SetProperties. What
  // the allocator actually grants is not looked at. With refuseSizing set, the call fails before
  // the allocator is touched.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    if (refuseSizing) return E_FAIL;
    request->cBuffers = bufferCount;
    request->cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
  }
  // Logs first and then lets the base class do its own activation, so the log entry comes before
  // any failure the base may report.
  HRESULT PinActive() override {
    log_->push_back(std::string(nameUtf8_) + " active");
    return K_COutputPinBase::PinActive();
  }
  // Only logs; the base class's run step is not called.
  HRESULT PinRun(REFERENCE_TIME) override {
    log_->push_back(std::string(nameUtf8_) + " run");
    return S_OK;
  }
  // Logs before the base class deactivates the pin.
  HRESULT PinInactive() override {
    log_->push_back(std::string(nameUtf8_) + " inactive");
    return K_COutputPinBase::PinInactive();
  }
  // The type is stored by value and its format block is released by the destructor, so the caller
  // keeps no ownership of it. The type version is raised after each addition.
  void Offer(const MediaTypeObject& type) {
    offered_.push_back(type);
    IncrementTypeVersion();
  }
  // Releases the format memory of every offered type, including types that came from MakeType.
  ~TestOutputPin() override {
    for (auto& type : offered_) ReleaseMediaTypeContents(&type);
  }

  // Uses an allocator of its own even when the input pin offers one.
  HRESULT ChooseAllocator(IMemInputPin* input, IMemAllocator** chosen) override {
    // Without the flag the base class negotiates as usual, which can mean taking the input pin's
    // allocator.
    if (!insistOnOwnAllocator) return K_COutputPinBase::ChooseAllocator(input, chosen);
    IMemAllocator* own = nullptr;
    HRESULT result = MakeAllocator(&own);
    if (FAILED(result)) return result;
    // The request starts with count and size 0, alignment 1 and prefix 0; SizeBuffers fills in the
    // count and size.
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    result = SizeBuffers(own, &request);
    // FALSE tells the input the buffers are writable. If the input turns the allocator down, the
    // new allocator is released and the input's result is returned.
    if (SUCCEEDED(result)) result = input->NotifyAllocator(own, FALSE);
    if (FAILED(result)) {
      own->Release();
      return result;
    }
    // The reference *chosen already held is dropped before it is replaced, so the caller ends up
    // holding only the new allocator.
    if (*chosen != nullptr) (*chosen)->Release();
    *chosen = own;
    return S_OK;
  }

  // These flags are read at connection time, so a test sets them before calling Connect.
  bool acceptAny = false;
  bool refuseSizing = false;
  bool insistOnOwnAllocator = false;
  // SizeBuffers asks for 2 buffers of 1024 bytes unless a test changes these values.
  LONG bufferCount = 2;
  LONG bufferSize = 1024;

 private:
  // These types are owned by the pin and released in the destructor.
  std::vector<MediaTypeObject> offered_;
  // The narrowed pin name that prefixes every log entry.
  std::string nameUtf8_;
  // Not owned: the log belongs to the test and is shared by all of its pins.
  CallLog* log_;
};

// An input pin that accepts only the subtype held in `accepted`, logs every acceptance question,
// and counts the samples the base class lets through.
class TestInputPin : public K_CInputPinBase {
 public:
  TestInputPin(TestFilter* filter, CRITICAL_SECTION* lock, const char16_t* name, CallLog* log);
  HRESULT AcceptsMediaType(const MediaTypeObject* type) override {
    if (type == nullptr) return E_POINTER;
    // The question is logged before the answer, so the log shows every type tried, including the
    // refused ones.
    log_->push_back("accepts? " + SubtypeName(type->subtype));
    // Only the subtype is compared; the major type and format are ignored.
    return type->subtype == accepted ? S_OK : S_FALSE;
  }
  HRESULT MediaTypeAt(int position, MediaTypeObject* type) override {
    // The public offered list is enumerated; past its end S_FALSE ends the enumeration.
    if (position >= static_cast<int>(offered.size())) return S_FALSE;
    return CopyMediaType(type, &offered[position]);
  }
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT result = K_CInputPinBase::Receive(sample);
    // Only S_OK counts; S_FALSE and errors from the base leave received unchanged.
    if (result == S_OK) ++received;
    return result;
  }
  // Logs and succeeds without calling the base class's activation.
  HRESULT PinActive() override {
    log_->push_back(std::string(nameUtf8_) + " active");
    return S_OK;
  }
  HRESULT PinRun(REFERENCE_TIME) override {
    log_->push_back(std::string(nameUtf8_) + " run");
    return S_OK;
  }
  ~TestInputPin() override {
    for (auto& type : offered) ReleaseMediaTypeContents(&type);
  }
  // Gives Data1 in decimal. For example, {0xA, 0, 0, {0}} logs as "10".
  static std::string SubtypeName(const GUID& g) { return std::to_string(g.Data1); }

  // With GUID_NULL the pin accepts only types whose subtype is GUID_NULL.
  GUID accepted = GUID_NULL;
  // Public so that a test can fill it; the destructor releases each entry's contents.
  std::vector<MediaTypeObject> offered;
  int received = 0;

 private:
  std::string nameUtf8_;
  CallLog* log_;
};

// A filter that owns its pins and the one lock it shares with them. Pins are listed in the order
// they were added, and the destructor deletes every pin, including those passed to AddPin.
class TestFilter : public K_CFilterBase {
 public:
  explicit TestFilter(const char16_t* name = u"Test")
      : K_CFilterBase(name, nullptr, section_.Get(), GUID_NULL) {}
  ~TestFilter() override {
    // Pins passed to AddPin are deleted here too, so a test must not delete them itself.
    for (K_CPinBase* pin : pins_) delete pin;
  }
  int PinCount() override { return static_cast<int>(pins_.size()); }
  // Out-of-range indexes, including negative ones, give nullptr.
  K_CPinBase* PinAt(int index) override {
    return index >= 0 && index < PinCount() ? pins_[index] : nullptr;
  }
  // Each new pin locks with the filter's own section, and the pin version is raised after each
  // addition.
  TestOutputPin* AddOutput(const char16_t* name, CallLog* log) {
    auto* pin = new TestOutputPin(this, section_.Get(), name, log);
    pins_.push_back(pin);
    IncrementPinVersion();
    return pin;
  }
  TestInputPin* AddInput(const char16_t* name, CallLog* log) {
    auto* pin = new TestInputPin(this, section_.Get(), name, log);
    pins_.push_back(pin);
    IncrementPinVersion();
    return pin;
  }
  void AddPin(K_CPinBase* pin) {
    pins_.push_back(pin);
    IncrementPinVersion();
  }
  // Filters begin with no reference: a test holds one for as long as it uses the filter.
  static TestFilter* Make(const char16_t* name = u"Test") {
    auto* filter = new TestFilter(name);
    // This reference is the one a fixture drops in its teardown, where Release must return 0.
    filter->AsBaseFilter()->AddRef();
    return filter;
  }

 private:
  K_CCritSec section_;
  std::vector<K_CPinBase*> pins_;
};

// Keeps the low eight bits of each code unit up to the first zero, so u"Out" becomes "Out". The
// name must not be null.
inline std::string Narrow(const char16_t* name) {
  std::string text;
  for (; *name != 0; ++name) text += static_cast<char>(*name);
  return text;
}

// Every output pin gets the id "out" and the caller's name; nameUtf8_ keeps the narrowed name for
// the log.
inline TestOutputPin::TestOutputPin(TestFilter* filter, CRITICAL_SECTION* lock,
                                    const char16_t* name, CallLog* log)
    : K_COutputPinBase(u"out", filter, lock, nullptr, name), nameUtf8_(Narrow(name)), log_(log) {}

// Every input pin gets the id "in"; the log uses the narrowed display name.
inline TestInputPin::TestInputPin(TestFilter* filter, CRITICAL_SECTION* lock, const char16_t* name,
                                  CallLog* log)
    : K_CInputPinBase(u"in", filter, lock, nullptr, name), nameUtf8_(Narrow(name)), log_(log) {}

// Stands in for the graph a filter joins: answers IMediaEventSink and records each Notify.
class EventRecorder final : public IFilterGraph, public IMediaEventSink {
 public:
  // The three arguments of one Notify call, in the order they were passed.
  struct Event {
    LONG code;
    LONG_PTR first;
    LONG_PTR second;
  };
  // A request for IUnknown gets the IFilterGraph pointer, so both faces report one identity. No
  // reference is added, because the counts are fixed.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMediaEventSink) {
      *object = static_cast<IMediaEventSink*>(this);
      return S_OK;
    }
    if (riid == IID_IFilterGraph || riid == IID_IUnknown) {
      *object = static_cast<IFilterGraph*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed, so the recorder lives exactly as long as the fixture or block that owns
  // it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Takes the lock because notifications can come from a streaming thread while a test reads a
  // Snapshot.
  HRESULT Notify(LONG code, LONG_PTR first, LONG_PTR second) override {
    K_CAutoLock guard(lock_.Get());
    events.push_back({code, first, second});
    return S_OK;
  }
  // Returns a copy made under the same lock, so the caller can walk it while streaming goes on.
  std::vector<Event> Snapshot() {
    K_CAutoLock guard(lock_.Get());
    return events;
  }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // As the system graph does it: both ends let go, then the output connects again.
  HRESULT Reconnect(IPin* pin) override {
    IPin* peer = nullptr;
    // Without a peer nothing is reconnected. When a peer is found, ConnectedTo hands it over with
    // a reference, which is released at the end.
    if (pin == nullptr || FAILED(pin->ConnectedTo(&peer)) || peer == nullptr)
      return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    // Whichever of the two ends is the output drives the new connection.
    IPin* out = direction == PINDIR_OUTPUT ? pin : peer;
    IPin* in = out == pin ? peer : pin;
    out->Disconnect();
    in->Disconnect();
    // Counted before Connect is called, so a reconnection that fails still counts.
    ++reconnects;
    // With no type given, the two pins negotiate from scratch.
    const HRESULT result = out->Connect(in, nullptr);
    peer->Release();
    return result;
  }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

  // Written under the lock; a test that reads this field directly while streaming runs bypasses
  // the lock, which Snapshot takes.
  std::vector<Event> events;
  // How many times a filter asked this graph to reconnect a pin.
  int reconnects = 0;

 private:
  K_CCritSec lock_;
};

// The system graph with a few calls bent, made in its place by CoCreateInstance while a test
// holds a GraphDetour: it can refuse a filter by name (with or without a look at it first),
// render nothing, take a filter of the test's in ahead of the caller's, and counts the Connect
// calls it passes on.
class DetouredGraph final : public IGraphBuilder {
 public:
  // Settings shared by every DetouredGraph. GraphDetour resets them when it starts, and the two
  // counters only ever grow.
  struct Bends {
    std::u16string refuseFilter;      // AddFilter of this name fails
    bool lookBeforeRefusing = false;  // takes and drops a reference to the filter first
    bool renderNothing = false;       // Render succeeds and connects nothing
    IBaseFilter* addFirst = nullptr;  // joins the graph ahead of the first filter added
    int connectCalls = 0;
    int nullPinConnects = 0;
  };
  // Static, so a test can set these values before CoCreateInstance makes the graph that reads
  // them.
  static Bends bends;

  // Wraps a system graph made with the caller's outer unknown. QueryInterface adds a reference and
  // Release then drops the reference made by construction. On success the caller holds the only
  // reference; on failure the wrapper is deleted, and its destructor releases the inner graph.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** object) {
    IGraphBuilder* inner = nullptr;
    const HRESULT made =
        CreateFilterGraphInstance(outer, IID_IGraphBuilder, reinterpret_cast<void**>(&inner));
    if (FAILED(made)) return made;
    auto* graph = new DetouredGraph(inner);
    const HRESULT result = graph->QueryInterface(riid, object);
    graph->Release();
    return result;
  }
  // The wrapper answers only for its own three faces. Every other interface, such as IMediaControl
  // or IMediaSeeking, comes from the inner graph and carries the inner graph's identity.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
      AddRef();
      *object = static_cast<IGraphBuilder*>(this);
      return S_OK;
    }
    return inner_->QueryInterface(riid, object);
  }
  // The count starts at 1 for the reference Create releases, and it is atomic because graph
  // threads may add and drop references.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    // std::exchange clears addFirst, so the extra filter joins only on the next AddFilter call. If
    // adding it fails, that failure is returned before the caller's filter is tried.
    if (bends.addFirst != nullptr) {
      IBaseFilter* first = std::exchange(bends.addFirst, nullptr);
      const HRESULT added = inner_->AddFilter(first, u"Added first");
      if (FAILED(added)) return added;
    }
    // The refusal comes after addFirst has been handled, so the extra filter stays in the graph
    // even when the caller's filter is refused.
    if (name != nullptr && bends.refuseFilter == name) {
      // Adds a reference, asks for the state without waiting, and releases, all before failing, as
      // a graph that inspects a filter would.
      if (bends.lookBeforeRefusing) {
        filter->AddRef();
        FILTER_STATE state;
        filter->GetState(0, &state);
        filter->Release();
      }
      return E_FAIL;
    }
    return inner_->AddFilter(filter, name);
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override { return inner_->RemoveFilter(filter); }
  HRESULT EnumFilters(IEnumFilters** filters) override { return inner_->EnumFilters(filters); }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    return inner_->FindFilterByName(name, filter);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    return inner_->ConnectDirect(out, in, type);
  }
  HRESULT Reconnect(IPin* pin) override { return inner_->Reconnect(pin); }
  HRESULT Disconnect(IPin* pin) override { return inner_->Disconnect(pin); }
  HRESULT SetDefaultSyncSource() override { return inner_->SetDefaultSyncSource(); }
  HRESULT Connect(IPin* out, IPin* in) override {
    // Every call is counted, including those with a null pin, before it is passed on.
    ++bends.connectCalls;
    if (out == nullptr || in == nullptr) ++bends.nullPinConnects;
    return inner_->Connect(out, in);
  }
  // With renderNothing set, Render reports success and makes no connection.
  HRESULT Render(IPin* out) override { return bends.renderNothing ? S_OK : inner_->Render(out); }
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override {
    return inner_->RenderFile(file, playList);
  }

 private:
  // Private, so instances come only from Create.
  explicit DetouredGraph(IGraphBuilder* inner) : inner_(inner) {}
  // Drops the reference Create obtained for the inner graph.
  ~DetouredGraph() { inner_->Release(); }
  IGraphBuilder* inner_;
  std::atomic<ULONG> references_{1};
};
// The single Bends instance, starting with the defaults declared above.
inline DetouredGraph::Bends DetouredGraph::bends;

// Makes CoCreateInstance hand out detoured graphs for the scope of a block.
struct GraphDetour {
  // Clears all bends and counters before registering, so nothing carries over from a previous
  // test.
  GraphDetour() {
    DetouredGraph::bends = {};
    RegisterPlatformComClass(CLSID_FilterGraph, DetouredGraph::Create);
  }
  // Puts the system graph's factory back, after which CoCreateInstance hands out undetoured graphs
  // again.
  ~GraphDetour() { RegisterPlatformComClass(CLSID_FilterGraph, CreateFilterGraphInstance); }
  // Copying is deleted so that the registration is undone once for each scope.
  GraphDetour(const GraphDetour&) = delete;
  GraphDetour& operator=(const GraphDetour&) = delete;
};

// Seeking for a test pin to answer with: every call is unimplemented until a test overrides it.
class StubSeeking : public IMediaSeeking {
 public:
  // Every interface is refused and the counts are fixed; a subclass overrides only the calls its
  // test needs.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
};

// An output pin that answers IMediaSeeking with a seeking object of the test's own.
template <typename Seeking>
class SeekingTestOutputPin final : public TestOutputPin {
 public:
  using TestOutputPin::TestOutputPin;
  // Hands out the embedded object without adding a reference; it lives as long as the pin.
  HRESULT InnerQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMediaSeeking) {
      *object = static_cast<IMediaSeeking*>(&seeking);
      return S_OK;
    }
    return TestOutputPin::InnerQueryInterface(riid, object);
  }
  // Public so that a test can read what reached it, such as the last position set.
  Seeking seeking;
};

}  // namespace dshow_test
