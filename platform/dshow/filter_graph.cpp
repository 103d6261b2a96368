// The filter graph manager: holds filters, connects their pins directly or through filters made
// by the registered factories, runs them in order (renderers first), passes seeking to the
// renderers and collects their events into the completion the application waits for.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"

namespace {

// Guards both factory lists; every read and write of them goes through AddFactory or Snapshot,
// which take this lock.
std::mutex factoryLock;
struct FactoryLists {
  std::vector<GraphSourceFactory> sources;
  std::vector<GraphDecoderFactory> decoders;
};

// Both lists live in one heap object made on first use, so registration and graph building reach
// the same lists whatever the order of static initialisation.
FactoryLists& Factories() {
  // Never destroyed: a program may end the engine from a static destructor or an exit handler.
  static auto* lists = new FactoryLists;
  return *lists;
}

// Adds a factory once: a null factory gives -1, and a factory already in the list is left alone
// and still gives 0.
template <class Factory>
int AddFactory(std::vector<Factory>& list, Factory factory) {
  if (factory == nullptr) return -1;
  std::lock_guard guard(factoryLock);
  if (std::find(list.begin(), list.end(), factory) == list.end()) list.push_back(factory);
  return 0;
}

// Returns a copy taken under the lock, so the caller can run the factories without holding
// factoryLock, even a factory that registers another one.
template <class Factory>
std::vector<Factory> Snapshot(const std::vector<Factory>& list) {
  std::lock_guard guard(factoryLock);
  return list;
}

// The pins of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
  // Each pin comes with a reference that the caller must drop, usually with ReleaseAll. If the
  // filter cannot enumerate, the list is empty.
  std::vector<IPin*> pins;
  IEnumPins* pinEnum = nullptr;
  if (FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pinEnum->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
  pinEnum->Release();
  return pins;
}

// Drops the reference on each pin from PinsOf and empties the vector, so the same vector can't be
// released twice.
void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* pin : pins) pin->Release();
  pins.clear();
}

// The QueryDirection result is ignored, so a pin that fails to answer counts as an input.
PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

// Only reports whether the pin has a peer; the reference ConnectedTo adds is dropped at once.
bool IsConnected(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return false;
  peer->Release();
  return true;
}

// Gives null on failure; otherwise the caller owns the reference QueryPinInfo put in pFilter and
// must release it.
IBaseFilter* FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // with a reference
}

// A renderer is a filter with input pins and no output pins.
bool IsRenderer(IBaseFilter* filter) {
  // A filter with no pins at all has neither flag set and is not a renderer.
  auto pins = PinsOf(filter);
  bool inputs = false, outputs = false;
  // The conditional picks which flag the pin sets.
  for (IPin* pin : pins) (DirectionOf(pin) == PINDIR_INPUT ? inputs : outputs) = true;
  ReleaseAll(pins);
  return inputs && !outputs;
}

// These three codes end WaitForCompletion; any other event stays queued for GetEvent.
bool IsTerminalEvent(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

class FilterGraph;

// Enumerates a fixed list of filters taken when it is made. It holds its own reference on each, so
// filters removed from the graph later stay valid until the enumerator goes.
class FilterEnumerator final : public PlatformComObject<IEnumFilters> {
 public:
  explicit FilterEnumerator(std::vector<IBaseFilter*> filters) : filters_(std::move(filters)) {
    for (IBaseFilter* filter : filters_) filter->AddRef();
  }
  ~FilterEnumerator() override {
    for (IBaseFilter* filter : filters_) filter->Release();
  }
  // Hands out up to count filters, each with a new reference. S_FALSE means fewer than count were
  // left: asking for 3 with 2 left gives 2, sets *fetched to 2 and returns S_FALSE.
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (filters == nullptr) return E_POINTER;
    ULONG given = 0;
    while (given < count && position_ < filters_.size()) {
      filters[given] = filters_[position_++];
      filters[given++]->AddRef();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  // The position is clamped to the end. Skipping 3 in a list of 2 leaves the position at 2 and
  // returns S_FALSE, as does any skip that lands exactly on the end.
  HRESULT Skip(ULONG count) override {
    position_ = std::min<size_t>(filters_.size(), position_ + count);
    return position_ < filters_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The clone's constructor takes its own references on the shared list, and it starts from this
  // enumerator's position.
  HRESULT Clone(IEnumFilters** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* clone = new (std::nothrow) FilterEnumerator(filters_);
    if (clone == nullptr) return E_OUTOFMEMORY;
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 protected:
  bool Offers(REFIID riid) const override { return riid == IID_IEnumFilters; }

 private:
  std::vector<IBaseFilter*> filters_;
  size_t position_ = 0;
};

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaFilter,
                          public IMediaEvent,
                          public IMediaEventSink,
                          public IBasicAudio {
 public:
  // A manual-reset event, created unsignalled, that stays signalled while events_ holds anything,
  // so GetEvent can wait on it.
  FilterGraph() { eventReady_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  // Every pin of every member is disconnected before any filter leaves, so no filter is released
  // while a peer still points at it. members is a copy, so filter callbacks don't run under lock_.
  ~FilterGraph() override {
    // Teardown is synchronous: streaming threads end with the stop, then every filter goes.
    Stop();
    std::vector<Member> members;
    {
      std::lock_guard guard(lock_);
      members = members_;
    }
    for (const Member& member : members) {
      auto pins = PinsOf(member.filter);
      for (IPin* pin : pins) pin->Disconnect();
      ReleaseAll(pins);
    }
    for (const Member& member : members) {
      member.filter->JoinFilterGraph(nullptr, nullptr);
      member.filter->Release();
    }
    if (clock_ != nullptr) clock_->Release();
    CloseHandle(eventReady_);
  }

  // IUnknown and IFilterGraph both answer with the IGraphBuilder base, so every IUnknown request
  // gives the same pointer. A failed lookup still sets *object to null.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    void* answer = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
      answer = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
      answer = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaSeeking)
      answer = static_cast<IMediaSeeking*>(this);
    else if (riid == IID_IMediaFilter)
      answer = static_cast<IMediaFilter*>(this);
    else if (riid == IID_IMediaEvent)
      answer = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IMediaEventSink)
      answer = static_cast<IMediaEventSink*>(this);
    else if (riid == IID_IBasicAudio)
      answer = static_cast<IBasicAudio*>(this);
    *object = answer;
    if (answer == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The count starts at 1 for the creator, see CreateFilterGraphInstance; the graph deletes itself
  // when the last reference goes.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    // The same filter pointer twice gives E_INVALIDARG. Names are made unique: adding three
    // filters called "Decoder" gives "Decoder", "Decoder 2" and "Decoder 3".
    if (filter == nullptr) return E_POINTER;
    std::u16string unique = name != nullptr ? name : u"";
    {
      std::lock_guard guard(lock_);
      for (const Member& member : members_)
        if (member.filter == filter) return E_INVALIDARG;
      for (int n = 2; NameTaken(unique); ++n) {
        // A second filter of the same name is told apart by a number.
        const std::string number = std::to_string(n);
        unique = std::u16string(name != nullptr ? name : u"") + u" " +
                 std::u16string(number.begin(), number.end());
      }
      // This reference belongs to the members_ entry and is dropped in RemoveFilter or the
      // destructor.
      filter->AddRef();
      members_.push_back({filter, unique});
    }
    // The join runs after lock_ is released: a filter that calls back into the graph during the
    // join would otherwise deadlock on that non-recursive mutex.
    const HRESULT joined = filter->JoinFilterGraph(this, unique.c_str());
    if (FAILED(joined)) {
      // Undoes the add: the entry is dropped, the filter leaves the graph and the reference taken
      // above is released.
      RemoveFilter(filter);
      return joined;
    }
    // After SetSyncSource(nullptr) new filters get no clock; otherwise they get the current one,
    // which may still be null.
    filter->SetSyncSource(noClock_ ? nullptr : clock_);
    return S_OK;
  }
  // The member is dropped under the lock, but the pins are handled outside it. Both ends of each
  // link are disconnected, so the peer doesn't keep pointing at a filter that has left.
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    {
      std::lock_guard guard(lock_);
      auto it = std::find_if(members_.begin(), members_.end(),
                             [filter](const Member& m) { return m.filter == filter; });
      if (it == members_.end()) return VFW_E_NOT_FOUND;
      members_.erase(it);
    }
    auto pins = PinsOf(filter);
    for (IPin* pin : pins) {
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
        peer->Disconnect();
        peer->Release();
      }
      pin->Disconnect();
    }
    ReleaseAll(pins);
    filter->JoinFilterGraph(nullptr, nullptr);
    // Releases the reference AddFilter took, which may destroy the filter, so it must come last.
    filter->Release();
    return S_OK;
  }
  HRESULT EnumFilters(IEnumFilters** filters) override {
    if (filters == nullptr) return E_POINTER;
    *filters = new (std::nothrow) FilterEnumerator(Filters());
    return *filters != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (filter == nullptr || name == nullptr) return E_POINTER;
    std::lock_guard guard(lock_);
    for (const Member& member : members_) {
      // The match is exact, including the number AddFilter may have added: "Decoder 2" is found
      // only by that full name.
      if (member.name == name) {
        *filter = member.filter;
        member.filter->AddRef();
        return S_OK;
      }
    }
    *filter = nullptr;
    return VFW_E_NOT_FOUND;
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    if (out == nullptr || in == nullptr) return E_POINTER;
    // The type is passed straight to the output pin, and no filter is added.
    return out->Connect(in, type);
  }
  HRESULT Reconnect(IPin* pin) override {
    if (pin == nullptr) return E_POINTER;
    IPin* peer = nullptr;
    // VFW_E_NOT_CONNECTED covers both a failed ConnectedTo and a null peer.
    if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return VFW_E_NOT_CONNECTED;
    // The new link is always made from the output side, whichever end the caller gave.
    IPin* out = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer;
    IPin* in = out == pin ? peer : pin;
    out->Disconnect();
    in->Disconnect();
    const HRESULT result = out->Connect(in, nullptr);
    // Drops the reference ConnectedTo gave, only after the pins no longer need it.
    peer->Release();
    return result;
  }
  HRESULT Disconnect(IPin* pin) override {
    if (pin == nullptr) return E_POINTER;
    return pin->Disconnect();
  }
  HRESULT SetDefaultSyncSource() override {
    IReferenceClock* clock = nullptr;
    // Clearing noClock_ first lets a later pause keep using a clock even after
    // SetSyncSource(nullptr).
    const HRESULT result =
        CreateSystemClockInstance(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    if (FAILED(result)) return result;
    noClock_ = false;
    const HRESULT set = SetSyncSource(clock);
    // SetSyncSource took its own reference, so the one from creation is dropped here.
    clock->Release();
    return set;
  }

  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override {
    if (out == nullptr || in == nullptr) return E_POINTER;
    // A direct link is tried first with any type; the decoder route is used only when that fails.
    HRESULT result = out->Connect(in, nullptr);
    if (SUCCEEDED(result)) return result;
    // Through one filter a decoder factory makes for one of the output's types.
    return ThroughDecoder(out, [in](IPin* decoded) { return decoded->Connect(in, nullptr); });
  }
  HRESULT Render(IPin* out) override {
    if (out == nullptr) return E_POINTER;
    // An output that already has a peer is refused rather than rendered again.
    if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
    return RenderPin(out, 0) ? S_OK : VFW_E_CANNOT_RENDER;
  }
  HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
    if (file == nullptr) return E_POINTER;
    // Factories are tried in the order they registered. The first one that makes a source decides
    // the result: later factories are not tried even if that source can't be rendered.
    for (GraphSourceFactory factory : Snapshot(Factories().sources)) {
      IBaseFilter* source = nullptr;
      if (FAILED(factory(file, &source)) || source == nullptr) continue;
      // The source is named after the file. Once added, the graph's reference keeps it alive, so
      // the creation reference can go right away.
      HRESULT result = AddFilter(source, file);
      source->Release();
      if (FAILED(result)) return result;
      auto pins = PinsOf(source);
      int outputs = 0, rendered = 0;
      for (IPin* pin : pins) {
        if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
        ++outputs;
        if (RenderPin(pin, 0)) ++rendered;
      }
      ReleaseAll(pins);
      // When no output renders, the source is taken out again, so a failed render leaves the graph
      // as it was. Decoders added for outputs that did render are not removed.
      if (rendered == 0) {
        RemoveFilter(source);
        return VFW_E_CANNOT_RENDER;
      }
      // For example, 2 outputs with 1 rendered gives VFW_S_PARTIAL_RENDER; 2 of 2 gives S_OK.
      return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
    }
    // Reached only when no factory made a source for the file.
    return VFW_E_UNSUPPORTED_STREAM;
  }

  // IMediaControl and IMediaFilter
  HRESULT Run() override { return RunAt(-1); }
  // Run() passes -1, which RunLocked reads as "start now, or resume".
  HRESULT Run(REFERENCE_TIME start) override { return RunAt(start); }
  HRESULT Pause() override {
    std::lock_guard guard(stateLock_);
    return PauseLocked();
  }
  // Every filter is asked to stop even after one fails, and the first failure is what the caller
  // gets. The graph counts as stopped either way.
  HRESULT Stop() override {
    std::lock_guard guard(stateLock_);
    if (state_ == State_Stopped) return S_OK;
    HRESULT first = S_OK;
    for (IBaseFilter* filter : InStateOrder()) {
      const HRESULT result = filter->Stop();
      if (FAILED(result) && SUCCEEDED(first)) first = result;
      filter->Release();
    }
    state_ = State_Stopped;
    return first;
  }
  HRESULT GetState(LONG milliseconds, OAFilterState* state) override {
    FILTER_STATE filterState;
    // A negative wait becomes a very large DWORD, and -1 becomes INFINITE.
    const HRESULT result = GetState(static_cast<DWORD>(milliseconds), &filterState);
    if (state != nullptr) *state = filterState;
    return result;
  }
  // The state given is the graph's own, not one gathered from the filters; filters are asked only
  // so that VFW_S_STATE_INTERMEDIATE comes back if any filter is still in transition.
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    HRESULT result = S_OK;
    for (IBaseFilter* filter : Filters()) {
      FILTER_STATE ignored;
      if (filter->GetState(milliseconds, &ignored) == VFW_S_STATE_INTERMEDIATE)
        result = VFW_S_STATE_INTERMEDIATE;
    }
    *state = state_;
    return result;
  }
  HRESULT GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    // The AddRef comes before the Release, so passing in the clock already held cannot destroy it
    // in between.
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    // A null clock means "run without a clock", and it stops PauseLocked from putting in the
    // system clock.
    noClock_ = clock == nullptr;
    for (IBaseFilter* filter : Filters()) filter->SetSyncSource(clock);
    return S_OK;
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
  }

  // IMediaEventSink and IMediaEvent
  HRESULT Notify(LONG code, LONG_PTR first, LONG_PTR second) override {
    std::lock_guard guard(eventLock_);
    // For EC_COMPLETE, the second parameter is taken as the filter that completed, and repeats
    // from the same filter are counted once. With two renderers, the first completion is only
    // recorded; the second queues one EC_COMPLETE with its second parameter set to zero.
    if (code == EC_COMPLETE) {
      // The application hears of completion once every renderer has completed.
      auto* filter = reinterpret_cast<IBaseFilter*>(second);
      if (std::find(completed_.begin(), completed_.end(), filter) == completed_.end())
        completed_.push_back(filter);
      if (static_cast<int>(completed_.size()) < renderersAtRun_) return S_OK;
      second = 0;
    }
    // Window-destroyed events are dropped and never reach the queue.
    if (code == EC_WINDOW_DESTROYED) return S_OK;
    events_.push_back({code, first, second});
    SetEvent(eventReady_);
    return S_OK;
  }
  HRESULT GetEvent(LONG* code, LONG_PTR* first, LONG_PTR* second, LONG milliseconds) override {
    if (code == nullptr || first == nullptr || second == nullptr) return E_POINTER;
    // Any timeout or failed wait gives E_ABORT with the out parameters left as they were.
    if (WaitForSingleObject(eventReady_, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0)
      return E_ABORT;
    std::lock_guard guard(eventLock_);
    if (events_.empty()) return E_ABORT;
    *code = events_.front().code;
    *first = events_.front().first;
    *second = events_.front().second;
    // Events come out in the order they arrived. The event handle is reset only once the queue is
    // empty, so later waits still succeed while events remain.
    events_.erase(events_.begin());
    if (events_.empty()) ResetEvent(eventReady_);
    return S_OK;
  }
  // On a timeout the result is E_ABORT and *code stays 0. A negative wait has no limit.
  HRESULT WaitForCompletion(LONG milliseconds, LONG* code) override {
    if (code == nullptr) return E_POINTER;
    *code = 0;
    const DWORD started = GetTickCount();
    for (;;) {
      {
        std::lock_guard guard(eventLock_);
        // Any terminal event ends the wait, not only completion.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
          // Only the terminal event is removed, so events queued before it stay for GetEvent.
          if (!IsTerminalEvent(it->code)) continue;
          *code = it->code;
          events_.erase(it);
          if (events_.empty()) ResetEvent(eventReady_);
          return S_OK;
        }
        // The reset happens under eventLock_, so a Notify cannot queue an event between the scan
        // and the reset. The next wait then wakes only for a new event.
        ResetEvent(eventReady_);
      }
      // Unsigned subtraction gives the right time even when the tick count wraps. For example, a
      // 500 ms wait with 200 ms gone waits up to 300 ms more.
      const DWORD spent = GetTickCount() - started;
      if (milliseconds >= 0 && spent >= static_cast<DWORD>(milliseconds)) return E_ABORT;
      const DWORD left = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds) - spent;
      WaitForSingleObject(eventReady_, left);
    }
  }
  // Event parameters are plain copied values here, so there is nothing to free.
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

  // IMediaSeeking: positions come from the renderers, which ask their sources.
  HRESULT GetCapabilities(DWORD* c) override {
    // Like the other seeking calls passed through FromRenderer, this goes to the first renderer
    // whose answer succeeds.
    return FromRenderer([&](IMediaSeeking* s) { return s->GetCapabilities(c); });
  }
  HRESULT CheckCapabilities(DWORD* c) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->CheckCapabilities(c); });
  }
  HRESULT IsFormatSupported(const GUID* f) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  HRESULT GetTimeFormat(GUID* f) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  HRESULT SetTimeFormat(const GUID* f) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->SetTimeFormat(f); });
  }
  HRESULT GetDuration(LONGLONG* d) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetDuration(d); });
  }
  HRESULT GetStopPosition(LONGLONG* p) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  // The graph is as far as its slowest stream: a movie whose pictures have ended plays on while
  // its sound does, and is at its end once every renderer is.
  HRESULT GetCurrentPosition(LONGLONG* p) override {
    if (p == nullptr) return E_POINTER;
    HRESULT result = E_NOTIMPL;
    bool answered = false;
    // The result is the smallest position any renderer reports: renderers at 30 s and 45 s give 30
    // s. Failures are ignored once one renderer has answered. If none answers, the result is the
    // latest failure, or E_NOTIMPL when no renderer supports seeking.
    ForEachRenderer([&](IMediaSeeking* s) {
      LONGLONG position = 0;
      const HRESULT asked = s->GetCurrentPosition(&position);
      if (FAILED(asked)) {
        if (!answered) result = asked;
        return;
      }
      *p = answered ? std::min(*p, position) : position;
      answered = true;
      result = S_OK;
    });
    return result;
  }
  HRESULT ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG v, const GUID* sf) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, v, sf); });
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* p) override {
    // Null pointers are skipped instead of rejected. The stop position is asked for only if the
    // current one worked.
    const HRESULT current = c != nullptr ? GetCurrentPosition(c) : S_OK;
    if (FAILED(current) || p == nullptr) return current;
    return GetStopPosition(p);
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetAvailable(e, l); });
  }
  HRESULT SetRate(double r) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->SetRate(r); });
  }
  HRESULT GetRate(double* r) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetRate(r); });
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    return FromRenderer([&](IMediaSeeking* s) { return s->GetPreroll(p); });
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override {
    // Seeking restarts delivery from the new place: the graph stops, the sources move, and the
    // graph returns to its state with the stream time begun again.
    std::lock_guard guard(stateLock_);
    const FILTER_STATE was = state_;
    // Every filter is stopped and its reference dropped, whatever the results.
    for (IBaseFilter* filter : InStateOrder()) {
      filter->Stop();
      filter->Release();
    }
    state_ = State_Stopped;
    const HRESULT result = FromRenderer(
        [&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
    if (was == State_Paused) PauseLocked();
    // Because state_ is now Stopped, RunLocked resets the completion count and starts a fresh
    // stream time instead of resuming.
    if (was == State_Running) RunLocked(-1);
    return result;
  }

  // IBasicAudio
  HRESULT put_Volume(LONG) override { return E_NOTIMPL; }
  // Volume is not supported; both calls answer E_NOTIMPL.
  HRESULT get_Volume(LONG*) override { return E_NOTIMPL; }

 private:
  // One entry per added filter. It holds the reference AddFilter took, and the unique name the
  // filter joined under.
  struct Member {
    IBaseFilter* filter;
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR first, second;
  };

  // The caller must hold lock_.
  bool NameTaken(const std::u16string& name) const {
    for (const Member& member : members_)
      if (member.name == name) return true;
    return false;
  }

  // The members without references: valid while the graph holds them.
  std::vector<IBaseFilter*> Filters() {
    // The vector is copied under lock_ so callers can call into filters without holding it. The
    // pointers stay valid only while the graph keeps those members.
    std::lock_guard guard(lock_);
    std::vector<IBaseFilter*> filters;
    for (const Member& member : members_) filters.push_back(member.filter);
    return filters;
  }

  // Filters with a reference each, downstream ones first: a filter comes after every filter its
  // output pins feed, found by asking the pins.
  std::vector<IBaseFilter*> InStateOrder() {
    // depth is how many filters lie downstream. For source→decoder→renderer in member order, round
    // one gives source 1 and decoder 1, and round two raises the source to 2. Sorted, that gives
    // renderer, decoder, source.
    std::vector<IBaseFilter*> filters = Filters();
    std::vector<int> depth(filters.size(), 0);
    // One round per filter is enough for a chain that runs through every member, since each round
    // moves depths at least one link further.
    for (size_t round = 0; round < filters.size(); ++round) {
      for (size_t i = 0; i < filters.size(); ++i) {
        auto pins = PinsOf(filters[i]);
        for (IPin* pin : pins) {
          IPin* peer = nullptr;
          if (DirectionOf(pin) != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer)) ||
              peer == nullptr)
            continue;
          IBaseFilter* downstream = FilterOf(peer);
          peer->Release();
          // A peer whose filter is not a member matches no entry and does not change the depth.
          for (size_t j = 0; j < filters.size(); ++j)
            if (filters[j] == downstream) depth[i] = std::max(depth[i], depth[j] + 1);
          if (downstream != nullptr) downstream->Release();
        }
        ReleaseAll(pins);
      }
    }
    std::vector<size_t> order(filters.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // stable_sort keeps member order among filters of equal depth.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return depth[a] < depth[b]; });
    std::vector<IBaseFilter*> sorted;
    for (size_t i : order) {
      // Each returned filter carries a reference, and every caller releases it after the state
      // call.
      filters[i]->AddRef();
      sorted.push_back(filters[i]);
    }
    return sorted;
  }

  HRESULT PauseLocked() {
    // The system clock is put in only when pausing from stopped, when no clock is set, and when
    // the application has not asked for none.
    if (state_ == State_Stopped && clock_ == nullptr && !noClock_) SetDefaultSyncSource();
    // Pausing a running graph records the clock time, which RunLocked uses to resume the stream
    // time.
    if (state_ == State_Running && clock_ != nullptr) clock_->GetTime(&pausedAt_);
    HRESULT result = S_OK;
    for (IBaseFilter* filter : InStateOrder()) {
      const HRESULT paused = filter->Pause();
      if (FAILED(paused) && SUCCEEDED(result)) result = paused;
      filter->Release();
    }
    state_ = State_Paused;
    return result;
  }

  // Takes stateLock_ for the public Run calls. SetPositions calls RunLocked directly because it
  // already holds the lock.
  HRESULT RunAt(REFERENCE_TIME start) {
    std::lock_guard guard(stateLock_);
    return RunLocked(start);
  }

  HRESULT RunLocked(REFERENCE_TIME start) {
    if (state_ == State_Running) return S_OK;
    const FILTER_STATE was = state_;
    // Only a run from stopped clears the completions and counts the renderers. Notify then waits
    // until that many renderers have completed.
    if (was == State_Stopped) {
      std::lock_guard events(eventLock_);
      completed_.clear();
      renderersAtRun_ = 0;
      for (IBaseFilter* filter : Filters())
        if (IsRenderer(filter)) ++renderersAtRun_;
    }
    if (was == State_Stopped) {
      // From stopped, the filters are paused first so that each reaches Run from a paused state.
      const HRESULT paused = PauseLocked();
      if (FAILED(paused)) return paused;
    }
    REFERENCE_TIME now = 0;
    if (clock_ != nullptr) clock_->GetTime(&now);
    if (start < 0) {
      // Resuming keeps the stream time where the pause left it.
      start = was == State_Stopped || clock_ == nullptr ? now : start_ + (now - pausedAt_);
    }
    // Kept so the next resume can add the pause's length to it.
    start_ = start;
    HRESULT result = S_OK;
    for (IBaseFilter* filter : InStateOrder()) {
      const HRESULT ran = filter->Run(start);
      if (FAILED(ran) && SUCCEEDED(result)) result = ran;
      filter->Release();
    }
    state_ = State_Running;
    return result;
  }

  template <class Call>
  HRESULT FromRenderer(Call call) {
    HRESULT result = E_NOTIMPL;
    for (IBaseFilter* filter : Filters()) {
      if (!IsRenderer(filter)) continue;
      IMediaSeeking* seeking = nullptr;
      if (FAILED(filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
        continue;
      result = call(seeking);
      seeking->Release();
      if (SUCCEEDED(result)) return result;
    }
    return result;
  }

  template <class Call>
  void ForEachRenderer(Call call) {
    for (IBaseFilter* filter : Filters()) {
      if (!IsRenderer(filter)) continue;
      IMediaSeeking* seeking = nullptr;
      if (FAILED(filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
        continue;
      call(seeking);
      seeking->Release();
    }
  }

  // Connects `out` through a filter a decoder factory makes; `onward` then takes the new
  // filter's output pins one by one until one succeeds. False when nothing fit.
  template <class Onward>
  HRESULT ThroughDecoder(IPin* out, Onward onward) {
    // All offered types are collected first, and each is freed at the end whatever happens.
    IEnumMediaTypes* types = nullptr;
    if (FAILED(out->EnumMediaTypes(&types)) || types == nullptr) return VFW_E_CANNOT_RENDER;
    std::vector<AM_MEDIA_TYPE*> offered;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) offered.push_back(type);
    types->Release();
    HRESULT result = VFW_E_CANNOT_RENDER;
    for (AM_MEDIA_TYPE* candidate : offered) {
      for (GraphDecoderFactory factory : Snapshot(Factories().decoders)) {
        // Once one decoder works, no more factories are tried, for this type or any later one.
        if (SUCCEEDED(result)) break;
        IBaseFilter* decoder = nullptr;
        if (FAILED(factory(candidate, &decoder)) || decoder == nullptr) continue;
        // The decoder is added before it is connected, since connecting can require it to be in
        // the graph. A failed add gives up on this factory.
        if (FAILED(AddFilter(decoder, u"Decoder"))) {
          decoder->Release();
          continue;
        }
        // From here the graph's reference keeps the decoder alive. If it has to be removed,
        // RemoveFilter drops that last reference.
        decoder->Release();
        auto pins = PinsOf(decoder);
        bool connected = false;
        for (IPin* pin : pins)
          if (!connected && DirectionOf(pin) == PINDIR_INPUT)
            connected = SUCCEEDED(out->Connect(pin, candidate));
        // A decoder with no outputs, which ends the stream itself, counts as done as soon as its
        // input is linked.
        bool onwardDone = connected && !HasOutput(pins);
        for (IPin* pin : pins)
          if (connected && !onwardDone && DirectionOf(pin) == PINDIR_OUTPUT)
            onwardDone = SUCCEEDED(onward(pin));
        ReleaseAll(pins);
        if (connected && onwardDone) {
          result = S_OK;
        } else {
          // A decoder that could not be placed is taken out again. RemoveFilter also breaks the
          // link made from out.
          RemoveFilter(decoder);
        }
      }
    }
    for (AM_MEDIA_TYPE* candidate : offered) {
      // Each type is freed in three steps: its format block, its reference and then the struct,
      // all held by this function.
      if (candidate->pbFormat != nullptr) CoTaskMemFree(candidate->pbFormat);
      if (candidate->pUnk != nullptr) candidate->pUnk->Release();
      CoTaskMemFree(candidate);
    }
    return result;
  }

  static bool HasOutput(const std::vector<IPin*>& pins) {
    for (IPin* pin : pins)
      if (DirectionOf(pin) == PINDIR_OUTPUT) return true;
    return false;
  }

  // Renders one output pin: into a free input pin of a filter already in the graph first, then
  // through filters the decoder factories make. Every output of a filter reached is rendered on.
  bool RenderPin(IPin* out, int depth) {
    // Stops decoder chains more than nine filters deep, so decoders that accept their own output
    // can't recurse without end.
    if (depth > 8) return false;
    IBaseFilter* own = FilterOf(out);
    for (IBaseFilter* filter : Filters()) {
      // Skipping the pin's own filter keeps it from being linked back into itself.
      if (filter == own) continue;
      auto pins = PinsOf(filter);
      bool connected = false;
      for (IPin* pin : pins) {
        if (connected || DirectionOf(pin) != PINDIR_INPUT || IsConnected(pin)) continue;
        connected = SUCCEEDED(out->Connect(pin, nullptr));
      }
      // The filter reached has its free outputs rendered further. Their results are ignored, so
      // this pin counts as rendered even if some of those fail.
      if (connected) RenderOutputs(pins, depth);
      ReleaseAll(pins);
      if (connected) {
        if (own != nullptr) own->Release();
        return true;
      }
    }
    if (own != nullptr) own->Release();
    // Only if no filter already in the graph takes the pin are decoders tried. Each decoder output
    // is rendered one level deeper.
    return SUCCEEDED(ThroughDecoder(out, [this, depth](IPin* pin) {
      return RenderPin(pin, depth + 1) ? S_OK : VFW_E_CANNOT_RENDER;
    }));
  }

  // Outputs already connected are left as they are.
  void RenderOutputs(const std::vector<IPin*>& pins, int depth) {
    for (IPin* pin : pins)
      if (DirectionOf(pin) == PINDIR_OUTPUT && !IsConnected(pin)) RenderPin(pin, depth + 1);
  }

  std::atomic<ULONG> references_{1};
  // Guards members_ only; it is not recursive, so no filter is called while it is held.
  std::mutex lock_;
  std::vector<Member> members_;
  // Serialises the state changes and seeks. Being recursive, it lets a thread that already holds
  // it take it again without deadlocking.
  std::recursive_mutex stateLock_;
  FILTER_STATE state_ = State_Stopped;
  // The graph holds its own reference on this clock. Null together with noClock_ false means the
  // system clock is put in at the next pause from stopped.
  IReferenceClock* clock_ = nullptr;
  bool noClock_ = false;
  // The stream start time last passed to the filters' Run.
  REFERENCE_TIME start_ = 0;
  // Clock time at the last pause from running.
  REFERENCE_TIME pausedAt_ = 0;
  // Guards events_, completed_ and renderersAtRun_.
  std::mutex eventLock_;
  std::vector<Event> events_;
  std::vector<IBaseFilter*> completed_;
  int renderersAtRun_ = 0;
  HANDLE eventReady_ = nullptr;
};

}  // namespace

// Gives -1 for a null factory; otherwise 0, and a factory is kept once however often it is
// registered.
int RegisterGraphSourceFactory(GraphSourceFactory factory) {
  return AddFactory(Factories().sources, factory);
}

int RegisterGraphDecoderFactory(GraphDecoderFactory factory) {
  return AddFactory(Factories().decoders, factory);
}

HRESULT CreateFilterGraphInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Aggregation is not supported.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* graph = new (std::nothrow) FilterGraph;
  if (graph == nullptr) return E_OUTOFMEMORY;
  // Release drops the creation reference. On success the caller's reference is the only one; on
  // failure the graph is deleted here.
  const HRESULT result = graph->QueryInterface(riid, object);
  graph->Release();
  return result;
}
