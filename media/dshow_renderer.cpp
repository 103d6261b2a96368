// The renderer base: the input pin's sample path, waiting for each sample's time on the
// reference clock, pause completion, flushing, and end of stream reported to the graph.
#include "media/dshow_renderer.h"

#include <new>

#include "media/dshow_position.h"
#include "platform/win32/user.h"
#include "platform/winmm/winmm.h"

constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);
constexpr HRESULT VFW_E_STATE_CHANGED = static_cast<HRESULT>(0x80040223u);

// Polls once, then waits in slices of at most 10 ms, peeking the message queue between slices. The
// unsigned tick difference stays correct across a GetTickCount wraparound. With INFINITE it
// returns only when the handle is signalled or the wait fails.
DWORD WaitDispatchingMessages(HANDLE handle, DWORD milliseconds) {
  DWORD result = WaitForSingleObject(handle, 0);
  if (result != WAIT_TIMEOUT) return result;
  const DWORD begin = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - begin;
    if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
    DWORD slice = 10;
    // The last slice is shortened so the total stays within the limit. For 25 ms, the slices are
    // 10, 10 and 5, and the next check returns WAIT_TIMEOUT.
    if (milliseconds != INFINITE && milliseconds - elapsed < slice) slice = milliseconds - elapsed;
    result = WaitForSingleObject(handle, slice);
    if (result != WAIT_TIMEOUT) return result;
    // Looking at the queue answers what other threads have sent to this thread's windows.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
}

// The pin is given the renderer's interface lock as its own, so pin calls and filter state changes
// are serialized by one lock.
K_CRendererPin::K_CRendererPin(K_CRendererBase* renderer, HRESULT* result)
    : K_CInputPinBase(u"Renderer pin", renderer, renderer->Lock(), result, u"In"),
      renderer_(renderer) {}

// Takes the interface lock before the renderer lock, the same order used by EndOfStreamTimerFired.
// Any result from CheckStreaming other than S_OK is returned unchanged.
HRESULT K_CRendererPin::EndOfStream() {
  K_CAutoLock interfaceGuard(renderer_->Lock());
  K_CAutoLock rendererGuard(renderer_->RendererLock());
  const HRESULT streaming = CheckStreaming();
  if (streaming != S_OK) return streaming;
  return renderer_->MarkEndOfStream();
}

HRESULT K_CRendererPin::BeginFlush() {
  {
    K_CAutoLock interfaceGuard(renderer_->Lock());
    // Base flush first, then OnBeginFlush, which releases a Receive waiting for its render time
    // and waits until it has left.
    K_CInputPinBase::BeginFlush();
    renderer_->OnBeginFlush();
  }
  renderer_->ClearEndOfStream();
  return S_OK;
}

HRESULT K_CRendererPin::EndFlush() {
  K_CAutoLock interfaceGuard(renderer_->Lock());
  // Media times are reset and waiting is allowed again before the base ends the flush.
  renderer_->OnEndFlush();
  return K_CInputPinBase::EndFlush();
}

// Called from PrepareSample under the interface lock. A sample flagged with a type change switches
// the pin's type before it is queued, and a refused type fails the sample.
HRESULT K_CRendererPin::CheckReceive(IMediaSample* sample) {
  const HRESULT result = K_CInputPinBase::Receive(sample);
  if (result != S_OK) return result;
  if ((properties_.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0 && properties_.pMediaType != nullptr)
    return TakeMediaType(properties_.pMediaType);
  return S_OK;
}

// The failure goes back upstream unchanged. The abort makes PrepareSample refuse later samples,
// and EC_COMPLETE is added only while streaming without one already sent, so the graph still gets
// this renderer's completion.
HRESULT K_CRendererPin::Receive(IMediaSample* sample) {
  const HRESULT result = renderer_->ReceiveSample(sample);
  if (FAILED(result)) {
    // One report per activation, and none for what a stop, a flush or an abort explains.
    K_CAutoLock guard(renderer_->RendererLock());
    if (!errorReported && !renderer_->IsStopped() && !flushing_ && !renderer_->IsAborted()) {
      errorReported = true;
      renderer_->PostFilterEvent(EC_ERRORABORT, result, 0);
      renderer_->SetAborted();
      if (renderer_->IsStreaming() && !renderer_->EndOfStreamSent())
        renderer_->PostFilterEvent(EC_COMPLETE, S_OK, 0);
    }
  }
  return result;
}

// Matches the pin name "In" given to the base.
HRESULT K_CRendererPin::QueryId(LPWSTR* id) { return CopyStringToTaskMemory(u"In", id); }

// The renderer may refuse first, for example with VFW_E_NOT_STOPPED when it is not stopped, and
// then the peer is left intact.
HRESULT K_CRendererPin::BreakPeer() {
  const HRESULT result = renderer_->OnDisconnect();
  if (FAILED(result)) return result;
  return K_CInputPinBase::BreakPeer();
}

HRESULT K_CRendererPin::CompletePeer(IPin* pin) {
  const HRESULT result = renderer_->OnConnected();
  if (FAILED(result)) return result;
  return K_CInputPinBase::CompletePeer(pin);
}

HRESULT K_CRendererPin::AcceptsMediaType(const MediaTypeObject* type) {
  return renderer_->AcceptsMediaType(type);
}

// The renderer is told of a type only after the pin has accepted it.
HRESULT K_CRendererPin::TakeMediaType(const MediaTypeObject* type) {
  const HRESULT result = K_CInputPinBase::TakeMediaType(type);
  if (FAILED(result)) return result;
  return renderer_->TakeMediaType(type);
}

HRESULT K_CRendererPin::PinActive() { return renderer_->OnActive(); }

HRESULT K_CRendererPin::PinInactive() {
  // Lets the next activation report a receive error again.
  errorReported = false;
  return renderer_->OnInactive();
}

// `renderEvent_` is auto-reset and starts clear. `sourceWaitEvent_` is manual-reset, and when set
// it stops the streaming thread from waiting. `completeEvent_` is manual-reset and starts set, so
// GetState reports a complete state. The HRESULT argument is ignored.
K_CRendererBase::K_CRendererBase(REFCLSID clsid, LPCWSTR name, IUnknown* outer, HRESULT*)
    : K_CFilterBase(name, outer, nullptr, clsid) {
  lock_ = interfaceLock_.Get();
  renderEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  sourceWaitEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  completeEvent_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

K_CRendererBase::~K_CRendererBase() {
  // A timer still pending would call back into a renderer that is gone.
  EndEndOfStreamTimer();
  EndStreaming();
  DropPendingSample();
  if (qualitySink_ != nullptr) qualitySink_->Release();
  // Releases the inner reference GetPositionObject took on creation.
  if (position_ != nullptr) position_->InnerUnknown()->Release();
  delete pin_;
  CloseHandle(renderEvent_);
  CloseHandle(sourceWaitEvent_);
  CloseHandle(completeEvent_);
}

HRESULT K_CRendererBase::InnerQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
    return GetPositionObject(riid, object);
  return K_CFilterBase::InnerQueryInterface(riid, object);
}

// Creates the single pin lazily under `creationLock_`. With nothrow new, an allocation failure
// returns null and the next call tries again. The pin constructor's result is not checked.
K_CPinBase* K_CRendererBase::PinAt(int index) {
  if (index != 0) return nullptr;
  K_CAutoLock guard(creationLock_.Get());
  if (pin_ == nullptr) {
    HRESULT result = S_OK;
    pin_ = new (std::nothrow) K_CRendererPin(this, &result);
  }
  return pin_;
}

// Created once with the filter's owner as outer unknown, with one inner reference held by the
// renderer. A constructor failure, such as a null pin, gives E_NOINTERFACE, and a later call tries
// again.
HRESULT K_CRendererBase::GetPositionObject(REFIID riid, void** object) {
  {
    K_CAutoLock guard(creationLock_.Get());
    if (position_ == nullptr) {
      HRESULT result = S_OK;
      position_ = new (std::nothrow)
          K_CRendererPassThru(u"Renderer K_CPosPassThru", Owner(), &result, InputPin());
      if (position_ == nullptr) return E_OUTOFMEMORY;
      position_->InnerUnknown()->AddRef();
      if (FAILED(result)) {
        position_->InnerUnknown()->Release();
        position_ = nullptr;
        return E_NOINTERFACE;
      }
    }
  }
  return position_->InnerUnknown()->QueryInterface(riid, object);
}

// The sense is inverted: allowing a wait clears the event, and forbidding one sets it, which makes
// a pending WaitUntilRenderTime return VFW_E_STATE_CHANGED at once.
void K_CRendererBase::SetSourceMayWait(bool mayWait) {
  if (mayWait) {
    ResetEvent(sourceWaitEvent_);
  } else {
    SetEvent(sourceWaitEvent_);
  }
}

HRESULT K_CRendererBase::Stop() {
  K_CAutoLock guard(lock_);
  if (state_ == State_Stopped) return S_OK;
  // An unconnected renderer changes only its state; no streaming state is touched.
  if (pin_ == nullptr || !pin_->IsConnected()) {
    state_ = State_Stopped;
    return S_OK;
  }
  K_CFilterBase::Stop();
  if (pin_->Allocator() != nullptr) pin_->Allocator()->Decommit();
  EndStreaming();
  SetSourceMayWait(false);
  ClearEndOfStream();
  CancelRenderAdvise();
  SetEvent(completeEvent_);
  // The streaming thread leaves the receive path once it sees the source-wait event.
  while (inReceive_ != 0) Sleep(1);
  aborted_ = false;
  return S_OK;
}

// From Stopped, a stale pending sample and the abort flag are dropped. From Running, a pending
// sample stays, so FinishStateChange completes the pause at once. Otherwise it returns S_FALSE
// until a sample or an end of stream arrives.
HRESULT K_CRendererBase::Pause() {
  K_CAutoLock guard(lock_);
  const FILTER_STATE old = state_;
  if (old == State_Paused) return FinishStateChange(State_Paused);
  if (pin_ == nullptr || !pin_->IsConnected()) {
    state_ = State_Paused;
    return FinishStateChange(old);
  }
  const HRESULT result = K_CFilterBase::Pause();
  if (FAILED(result)) return result;
  EndStreaming();
  SetSourceMayWait(true);
  CancelRenderAdvise();
  // A pending end-of-stream timer is dropped. EndStreaming cleared `endOfStreamSent_`, so the next
  // BeginStreaming runs SignalEndOfStream again.
  KillEndOfStreamTimer();
  if (pin_->Allocator() != nullptr) pin_->Allocator()->Commit();
  if (old == State_Stopped) {
    aborted_ = false;
    DropPendingSample();
  }
  return FinishStateChange(old);
}

HRESULT K_CRendererBase::Run(REFERENCE_TIME start) {
  K_CAutoLock guard(lock_);
  const FILTER_STATE old = state_;
  if (old == State_Running) return S_OK;
  if (pin_ == nullptr || !pin_->IsConnected()) {
    // A renderer with nothing to render is complete at once: the graph counts it.
    PostFilterEvent(EC_COMPLETE, S_OK, 0);
    start_ = start;
    state_ = State_Running;
    return S_OK;
  }
  // A running renderer counts as complete. BeginStreaming then schedules the pending sample, or
  // signals the end of the stream if there is none.
  SetEvent(completeEvent_);
  const HRESULT result = K_CFilterBase::Run(start);
  if (FAILED(result)) return result;
  SetSourceMayWait(true);
  if (pin_->Allocator() != nullptr) pin_->Allocator()->Commit();
  if (old == State_Stopped) {
    aborted_ = false;
    DropPendingSample();
  }
  return BeginStreaming();
}

// The state is written even on timeout. If a pause is still waiting for its first sample,
// GetState(100) returns State_Paused with VFW_S_STATE_INTERMEDIATE after about 100 ms.
HRESULT K_CRendererBase::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  const DWORD waited = WaitDispatchingMessages(completeEvent_, milliseconds);
  *state = state_;
  return waited == WAIT_TIMEOUT ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

HRESULT K_CRendererBase::WaitUntilRenderTime() {
  OnWaitBegin();
  const HANDLE events[2] = {sourceWaitEvent_, renderEvent_};
  DWORD which = WAIT_TIMEOUT;
  while (which == WAIT_TIMEOUT) which = WaitForMultipleObjects(2, events, FALSE, 10000);
  OnWaitFinish();
  if (which == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
  if (which != WAIT_OBJECT_0 + 1) return E_FAIL;
  // The advise has fired; a stop on another thread may be cancelling it at the same moment.
  K_CAutoLock guard(rendererLock_.Get());
  adviseCookie_ = 0;
  return S_OK;
}

// The state is complete when nothing is connected, the stream has ended, or a sample is pending
// after Paused or Running. Otherwise completion waits for the first sample (ReceiveSample) or an
// end of stream (MarkEndOfStream).
HRESULT K_CRendererBase::FinishStateChange(FILTER_STATE oldState) {
  K_CAutoLock guard(rendererLock_.Get());
  if (pin_ == nullptr || !pin_->IsConnected() || endOfStream_ ||
      (pending_ != nullptr && oldState != State_Stopped)) {
    SetEvent(completeEvent_);
    return S_OK;
  }
  ResetEvent(completeEvent_);
  return S_FALSE;
}

// When ReadSampleTimes returns S_FALSE, the clock is asked to signal `renderEvent_` at `start_`
// plus the sample start. Otherwise the event is set to render now. It returns false on a time
// error, on a failed advise, or on S_FALSE with no clock; PrepareSample then rejects the sample.
bool K_CRendererBase::ScheduleRender(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT result = ReadSampleTimes(sample, &start, &stop);
  if (FAILED(result)) return false;
  if (result == S_FALSE) {
    if (clock_ == nullptr) return false;
    return SUCCEEDED(clock_->AdviseTime(start_, start, renderEvent_, &adviseCookie_));
  }
  SetEvent(renderEvent_);
  return true;
}

HRESULT K_CRendererBase::ReadSampleTimes(IMediaSample* sample, REFERENCE_TIME* start,
                                         REFERENCE_TIME* stop) {
  // An untimed sample, or no clock, means render now. A stop before the start, such as 20 ms to 10
  // ms, gives VFW_E_START_TIME_AFTER_END. Otherwise DecideDrawNow chooses.
  if (FAILED(sample->GetTime(start, stop))) return S_OK;
  if (*stop < *start) return VFW_E_START_TIME_AFTER_END;
  if (clock_ == nullptr) return S_OK;
  return DecideDrawNow(sample, start, stop);
}

// Runs on the multimedia timer's thread. `user` is the renderer pointer given to timeSetEvent.
void CALLBACK K_CRendererBase::EndOfStreamTimerCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR,
                                                        DWORD_PTR) {
  reinterpret_cast<K_CRendererBase*>(user)->EndOfStreamTimerFired(id);
}

void K_CRendererBase::EndOfStreamTimerFired(UINT id) {
  // The locks go in their one order, the interface lock first, as the pin's end of stream takes
  // them. A state change holding it kills this timer and waits for this callback to return, so
  // the callback does not block on it: it tries again until it has it or the timer is no longer
  // its.
  for (;;) {
    const UINT timer = endOfStreamTimer_;
    if (timer != id && timer != kEndOfStreamTimerStarting) return;
    if (TryEnterCriticalSection(lock_)) break;
    Sleep(0);  // a yield: under virtual time a sleep would wait for the clock to move
  }
  {
    K_CAutoLock guard(rendererLock_.Get());
    UINT expected = id;
    // The exchange to zero claims the timer, so SignalEndOfStream no longer sees one pending. It
    // may post EC_COMPLETE or, if the clock still lags, start another timer.
    if (endOfStreamTimer_.compare_exchange_strong(expected, 0)) SignalEndOfStream();
  }
  LeaveCriticalSection(lock_);
}

// One-shot, started from SignalEndOfStream with `rendererLock_` held. On failure the marker is
// cleared only if nothing replaced it.
bool K_CRendererBase::StartEndOfStreamTimer(UINT milliseconds, UINT resolution) {
  // Until the id is stored the callback cannot tell its timer from a killed one: it waits.
  endOfStreamTimer_ = kEndOfStreamTimerStarting;
  const UINT id = timeSetEvent(milliseconds, resolution, EndOfStreamTimerCallback,
                               reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
  UINT expected = kEndOfStreamTimerStarting;
  if (id == 0) {
    endOfStreamTimer_.compare_exchange_strong(expected, 0);
    return false;
  }
  // A flush killed the timer while it was starting: it ends here, and the flush clears the end
  // of the stream.
  if (!endOfStreamTimer_.compare_exchange_strong(expected, id)) timeKillEvent(id);
  return true;
}

// Returns early when there is no end of stream, it was already sent, or a timer is pending. With
// `start_` 0, `lastSampleEnd_` 5,000,000 and clock time 2,000,000 (100 ns units), left is 300 ms
// and a timer fires then. Under 50 ms, or with no clock, it posts now.
HRESULT K_CRendererBase::SignalEndOfStream() {
  K_CAutoLock guard(rendererLock_.Get());
  if (!endOfStream_ || endOfStreamSent_ || endOfStreamTimer_ != 0) return S_OK;
  if (clock_ != nullptr) {
    REFERENCE_TIME now = 0;
    if (SUCCEEDED(clock_->GetTime(&now))) {
      const LONGLONG left = (start_ + lastSampleEnd_ - now) / 10000;
      if (left >= 50) {
        if (StartEndOfStreamTimer(static_cast<UINT>(left), 10)) return S_OK;
      }
    }
  }
  // When paused nothing is posted; BeginStreaming calls this again on Run.
  if (!streaming_) return S_OK;
  // Makes the position pass-through report upstream's stop from now on.
  if (position_ != nullptr) position_->RecordEndOfStream();
  endOfStreamSent_ = true;
  PostFilterEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

void K_CRendererBase::KillEndOfStreamTimer() {
  // Zeroing first makes a running callback see its timer as gone. The starting marker is not
  // killed here; StartEndOfStreamTimer notices the change and kills its new timer itself.
  const UINT timer = endOfStreamTimer_.exchange(0);
  if (timer != 0 && timer != kEndOfStreamTimerStarting) timeKillEvent(timer);
}

void K_CRendererBase::EndEndOfStreamTimer() {
  // A callback inside the locks finishes first (it may start another timer), then whatever is
  // pending is killed, which waits for a callback already running.
  { K_CAutoLock guard(lock_); }
  KillEndOfStreamTimer();
}

// `lastSampleEnd_` is cleared too, so a later end of stream has no old sample end to wait for.
void K_CRendererBase::ClearEndOfStream() {
  KillEndOfStreamTimer();
  K_CAutoLock guard(rendererLock_.Get());
  lastSampleEnd_ = 0;
  endOfStream_ = false;
  endOfStreamSent_ = false;
}

// Ignored when stopped. With a sample pending, ReceiveSample's SignalEndOfStream after rendering
// posts the end. Otherwise a pause completes here.
HRESULT K_CRendererBase::MarkEndOfStream() {
  K_CAutoLock guard(rendererLock_.Get());
  if (state_ == State_Stopped) return S_OK;
  endOfStream_ = true;
  if (pending_ != nullptr) return S_OK;
  SetEvent(completeEvent_);
  if (streaming_) return SignalEndOfStream();
  return S_OK;
}

// Returns S_OK if an advise was outstanding. The reset keeps a stale signal from releasing the
// next wait early.
HRESULT K_CRendererBase::CancelRenderAdvise() {
  K_CAutoLock guard(rendererLock_.Get());
  const DWORD_PTR cookie = adviseCookie_;
  adviseCookie_ = 0;
  if (cookie != 0 && clock_ != nullptr) clock_->Unadvise(cookie);
  ResetEvent(renderEvent_);
  return cookie != 0 ? S_OK : S_FALSE;
}

void K_CRendererBase::DropPendingSample() {
  K_CAutoLock guard(rendererLock_.Get());
  // Releases the reference PrepareSample took.
  if (pending_ != nullptr) pending_->Release();
  pending_ = nullptr;
}

HRESULT K_CRendererBase::OnInactive() {
  if (position_ != nullptr) position_->ResetMediaTimes();
  DropPendingSample();
  return S_OK;
}

// The `streaming_` guard keeps timeBeginPeriod paired with timeEndPeriod in EndStreaming. With no
// pending sample, an end of stream may be due. If scheduling fails, the event is set and the
// sample renders at once.
HRESULT K_CRendererBase::BeginStreaming() {
  K_CAutoLock guard(rendererLock_.Get());
  if (streaming_) return S_OK;
  streaming_ = true;
  timeBeginPeriod(1);
  OnStreamingBegin();
  if (pending_ == nullptr) return SignalEndOfStream();
  if (!ScheduleRender(pending_)) SetEvent(renderEvent_);
  return S_OK;
}

HRESULT K_CRendererBase::EndStreaming() {
  K_CAutoLock guard(rendererLock_.Get());
  // Cleared even when not streaming, so the next BeginStreaming may post EC_COMPLETE again.
  endOfStreamSent_ = false;
  if (streaming_) {
    streaming_ = false;
    OnStreamingEnd();
    timeEndPeriod(1);
  }
  return S_OK;
}

HRESULT K_CRendererBase::OnBeginFlush() {
  // A paused renderer becomes incomplete until a sample after the flush arrives. Setting the
  // source-wait event releases a waiting Receive, and the loop waits for it to leave.
  if (state_ == State_Paused) ResetEvent(completeEvent_);
  SetSourceMayWait(false);
  CancelRenderAdvise();
  DropPendingSample();
  while (inReceive_ != 0) Sleep(1);
  return S_OK;
}

HRESULT K_CRendererBase::OnEndFlush() {
  if (position_ != nullptr) position_->ResetMediaTimes();
  SetSourceMayWait(true);
  return S_OK;
}

HRESULT K_CRendererBase::OnDisconnect() {
  // The quality sink is always released. S_FALSE means nothing was connected, and a renderer that
  // is not stopped refuses the disconnect.
  if (qualitySink_ != nullptr) qualitySink_->Release();
  qualitySink_ = nullptr;
  if (pin_ == nullptr || !pin_->IsConnected()) return S_FALSE;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ClearEndOfStream();
  DropPendingSample();
  aborted_ = false;
  return S_OK;
}

HRESULT K_CRendererBase::OnConnected() {
  aborted_ = false;
  // Connecting while running starts streaming immediately.
  if (state_ == State_Running) return BeginStreaming();
  return S_OK;
}

// Pin checks run under the interface lock, queuing under the renderer lock. A second sample, or
// one after an end of stream or an abort, gets E_UNEXPECTED and sets `completeEvent_` so that
// GetState is not left waiting. On VFW_E_SAMPLE_REJECTED, `inReceive_` is still 1 and
// ReceiveSample clears it. While paused, the sample is queued unscheduled for BeginStreaming.
HRESULT K_CRendererBase::PrepareSample(IMediaSample* sample) {
  {
    K_CAutoLock guard(lock_);
    inReceive_ = 1;
    const HRESULT check = InputPin()->CheckReceive(sample);
    if (check != S_OK) {
      inReceive_ = 0;
      // A non-failing result other than S_OK becomes E_FAIL so that the caller's FAILED check
      // stops the sample.
      return FAILED(check) ? check : E_FAIL;
    }
  }
  K_CAutoLock guard(rendererLock_.Get());
  if (pending_ != nullptr || endOfStream_ || aborted_) {
    SetEvent(completeEvent_);
    inReceive_ = 0;
    return E_UNEXPECTED;
  }
  // Times are recorded before scheduling, so even a rejected sample moves the reported position.
  if (position_ != nullptr) position_->RecordSampleTimes(sample);
  if (streaming_ && !ScheduleRender(sample)) return VFW_E_SAMPLE_REJECTED;
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) lastSampleEnd_ = stop;
  pending_ = sample;
  pending_->AddRef();
  return S_OK;
}

// A rejected sample, or a wait broken by a stop or flush, returns S_OK so upstream keeps sending.
// When paused, the first sample completes the pause, and the thread then waits until Run schedules
// the sample or a stop or flush releases it.
HRESULT K_CRendererBase::ReceiveSample(IMediaSample* sample) {
  HRESULT result = PrepareSample(sample);
  if (result == VFW_E_SAMPLE_REJECTED) {
    inReceive_ = 0;
    return S_OK;
  }
  if (FAILED(result)) return result;
  if (state_ == State_Paused) {
    BeforeRender();
    // Cleared before taking `lock_` so that a Stop holding it and spinning on `inReceive_` can
    // finish. It is set again only if the filter did not stop.
    inReceive_ = 0;
    K_CAutoLock guard(lock_);
    if (state_ == State_Stopped) return S_OK;
    inReceive_ = 1;
    {
      K_CAutoLock rendererGuard(rendererLock_.Get());
      OnFirstSample(sample);
    }
    SetEvent(completeEvent_);
  }
  result = WaitUntilRenderTime();
  if (FAILED(result)) {
    inReceive_ = 0;
    return S_OK;
  }
  BeforeRender();
  inReceive_ = 0;
  K_CAutoLock guard(lock_);
  if (state_ == State_Stopped) return S_OK;
  K_CAutoLock rendererGuard(rendererLock_.Get());
  IMediaSample* pending = pending_;
  // The extra reference keeps the sample alive through rendering. DropPendingSample then releases
  // the queue's own reference, and SignalEndOfStream posts an end that arrived while the sample
  // was pending.
  if (pending != nullptr) pending->AddRef();
  RenderPendingSample(pending);
  if (pending != nullptr) pending->Release();
  DropPendingSample();
  SignalEndOfStream();
  CancelRenderAdvise();
  return S_OK;
}

bool K_CRendererBase::HasPendingSample() {
  K_CAutoLock guard(rendererLock_.Get());
  return pending_ != nullptr;
}

// The caller receives its own reference and must Release it.
IMediaSample* K_CRendererBase::GetPendingSample() {
  K_CAutoLock guard(rendererLock_.Get());
  if (pending_ != nullptr) pending_->AddRef();
  return pending_;
}

HRESULT K_CRendererBase::RenderPendingSample(IMediaSample* sample) {
  // Returns S_FALSE without rendering when nothing is pending or streaming has stopped.
  if (sample == nullptr || !streaming_) return S_FALSE;
  OnBeforeRender(sample);
  RenderSample(sample);
  OnAfterRender(sample);
  return S_OK;
}
