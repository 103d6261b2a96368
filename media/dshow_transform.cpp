// The transform filters: the two-buffer transform's pin checks and streaming, type offers,
// allocator sizing, positions, state changes and sample copy; and the in-place transform's
// allocator pass-through, reconnections and copy between two allocators.
#include "media/dshow_transform.h"

#include <cstring>
#include <new>

#include "media/dshow_seeking_passthru.h"

// The pin is built on the filter's own lock, so the pin's connection and state changes share one
// lock with the filter. transform_ keeps the filter for the callbacks below.
K_CTwoBufferTransformInputPin::K_CTwoBufferTransformInputPin(LPCWSTR objectName,
                                                             K_CTwoBufferTransformFilter* filter,
                                                             HRESULT* result, LPCWSTR pinName)
    : K_CInputPinBase(objectName, filter, filter->Lock(), result, pinName), transform_(filter) {}

// The input type must first pass CheckInputType, and any result other than S_OK, S_FALSE included,
// is returned as it is. Once the output is connected, the pair (this type, the output's type) must
// also pass CheckTransform, so a later input type cannot break an existing output connection.
HRESULT K_CTwoBufferTransformInputPin::AcceptsMediaType(const MediaTypeObject* type) {
  if (type == nullptr) return E_POINTER;
  HRESULT result = transform_->CheckInputType(type);
  if (result != S_OK) return result;
  K_CTwoBufferTransformOutputPin* output = transform_->Output();
  if (output != nullptr && output->IsConnected())
    result = transform_->CheckTransform(type, &output->ConnectionType());
  return result;
}

// The base records the type first; the filter hears of it only if that succeeded.
HRESULT K_CTwoBufferTransformInputPin::TakeMediaType(const MediaTypeObject* type) {
  const HRESULT result = K_CInputPinBase::TakeMediaType(type);
  if (FAILED(result)) return result;
  return transform_->SetMediaType(PINDIR_INPUT, type);
}

// The filter may refuse the peer before the base check runs.
HRESULT K_CTwoBufferTransformInputPin::CheckPeer(IPin* pin) {
  const HRESULT result = transform_->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(result)) return result;
  return K_CInputPinBase::CheckPeer(pin);
}

// The filter hears of the break before the base drops the connection; only the base's result is
// returned.
HRESULT K_CTwoBufferTransformInputPin::BreakPeer() {
  transform_->BreakConnect(PINDIR_INPUT);
  return K_CInputPinBase::BreakPeer();
}

// The base completes the connection only after the filter accepted it.
HRESULT K_CTwoBufferTransformInputPin::CompletePeer(IPin* pin) {
  const HRESULT result = transform_->CompleteConnect(PINDIR_INPUT, pin);
  if (FAILED(result)) return result;
  return K_CInputPinBase::CompletePeer(pin);
}

// The checks run in this order: a missing output connection outranks flushing, which gives
// S_FALSE, then a stopped filter, then a runtime error. Callers stop at any result other than
// S_OK.
HRESULT K_CTwoBufferTransformInputPin::CheckStreaming() {
  K_CTwoBufferTransformOutputPin* output = transform_->Output();
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (flushing_) return S_FALSE;
  if (filter_->IsStopped()) return VFW_E_WRONG_STATE;
  if (runtimeError_) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// This id is the one FindPin matches for the input pin.
HRESULT K_CTwoBufferTransformInputPin::QueryId(LPWSTR* id) {
  return CopyStringToTaskMemory(u"In", id);
}

// Taking the receive lock orders the end of stream after any sample still being received. A flush
// (S_FALSE) or another refusal ends it here, so nothing goes downstream.
HRESULT K_CTwoBufferTransformInputPin::EndOfStream() {
  K_CAutoLock guard(transform_->ReceiveLock());
  const HRESULT result = CheckStreaming();
  if (result != S_OK) return result;
  return transform_->EndOfStream();
}

// The base starts flushing first, so later samples are refused, and only then is the flush passed
// downstream. Both pins must be connected.
HRESULT K_CTwoBufferTransformInputPin::BeginFlush() {
  K_CAutoLock guard(lock_);
  K_CTwoBufferTransformOutputPin* output = transform_->Output();
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT result = K_CInputPinBase::BeginFlush();
  if (FAILED(result)) return result;
  return transform_->BeginFlush();
}

// The order is the reverse of BeginFlush: downstream ends its flush before the base's end of flush
// runs.
HRESULT K_CTwoBufferTransformInputPin::EndFlush() {
  K_CAutoLock guard(lock_);
  K_CTwoBufferTransformOutputPin* output = transform_->Output();
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT result = transform_->EndFlush();
  if (FAILED(result)) return result;
  return K_CInputPinBase::EndFlush();
}

// The receive lock serializes samples with EndOfStream and with Stop. The base check runs first,
// and the filter reads the properties it recorded through SampleProperties. Any result other than
// S_OK, S_FALSE included, keeps the sample from the filter.
HRESULT K_CTwoBufferTransformInputPin::Receive(IMediaSample* sample) {
  K_CAutoLock guard(transform_->ReceiveLock());
  const HRESULT result = K_CInputPinBase::Receive(sample);
  if (result != S_OK) return result;
  return transform_->Receive(sample);
}

// The base's result is not checked; the filter's result, from passing the segment downstream, is
// returned.
HRESULT K_CTwoBufferTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                  double rate) {
  K_CInputPinBase::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

// Like the input pin, this pin shares the filter's lock and keeps the filter for callbacks.
K_CTwoBufferTransformOutputPin::K_CTwoBufferTransformOutputPin(LPCWSTR objectName,
                                                               K_CTwoBufferTransformFilter* filter,
                                                               HRESULT* result, LPCWSTR pinName)
    : K_COutputPinBase(objectName, filter, filter->Lock(), result, pinName), transform_(filter) {}

// position_ holds the one reference to the pass-through object that InnerQueryInterface creates
// when it is first needed.
K_CTwoBufferTransformOutputPin::~K_CTwoBufferTransformOutputPin() {
  if (position_ != nullptr) position_->Release();
}

// The seeking pass-through is created aggregated, with this pin as its outer object. It is
// initialized as a non-renderer that forwards seeking and position calls through the filter's
// input pin to upstream. Only the inner IUnknown is kept, in position_.
HRESULT K_CTwoBufferTransformOutputPin::CreatePositionPassThrough() {
  RegisterSeekingPassThruClass();
  IUnknown* inner = nullptr;
  HRESULT result =
      CoCreateInstance(CLSID_SeekingPassThru, static_cast<IPin*>(this), CLSCTX_INPROC_SERVER,
                       IID_IUnknown, reinterpret_cast<void**>(&inner));
  if (FAILED(result)) return result;
  ISeekingPassThru* init = nullptr;
  result = inner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&init));
  if (SUCCEEDED(result)) {
    result = init->Init(FALSE, transform_->Input());
    // The interface came through this pin's own count.
    init->Release();
  }
  // On failure position_ stays null, so the next query for seeking tries again.
  if (FAILED(result)) {
    inner->Release();
    return result;
  }
  position_ = inner;
  return S_OK;
}

// The seeking and position interfaces come from the inner pass-through object. positionLock_ makes
// sure that two first requests at once create only one object.
HRESULT K_CTwoBufferTransformOutputPin::InnerQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    K_CAutoLock guard(positionLock_.Get());
    if (position_ == nullptr) {
      const HRESULT result = CreatePositionPassThrough();
      if (FAILED(result)) {
        *object = nullptr;
        return result;
      }
    }
    return position_->QueryInterface(riid, object);
  }
  return K_COutputPinBase::InnerQueryInterface(riid, object);
}

// The output only accepts a type once the input is connected. The pair (input's type, this type)
// is judged by CheckTransform, and an unconnected input gives E_INVALIDARG.
HRESULT K_CTwoBufferTransformOutputPin::AcceptsMediaType(const MediaTypeObject* type) {
  if (type == nullptr) return E_POINTER;
  K_CTwoBufferTransformInputPin* input = transform_->Input();
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  return transform_->CheckTransform(&input->ConnectionType(), type);
}

// As on the input side, the base records the type before the filter is told.
HRESULT K_CTwoBufferTransformOutputPin::TakeMediaType(const MediaTypeObject* type) {
  const HRESULT result = K_COutputPinBase::TakeMediaType(type);
  if (FAILED(result)) return result;
  return transform_->SetMediaType(PINDIR_OUTPUT, type);
}

// The output offers no types until the input is connected. After that the list comes from the
// filter's GetMediaType, position by position.
HRESULT K_CTwoBufferTransformOutputPin::MediaTypeAt(int position, MediaTypeObject* type) {
  K_CTwoBufferTransformInputPin* input = transform_->Input();
  if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return transform_->GetMediaType(position, type);
}

// The output cannot connect before the input: its types depend on the input's type.
HRESULT K_CTwoBufferTransformOutputPin::CheckPeer(IPin* pin) {
  K_CTwoBufferTransformInputPin* input = transform_->Input();
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  const HRESULT result = transform_->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(result)) return result;
  return K_COutputPinBase::CheckPeer(pin);
}

HRESULT K_CTwoBufferTransformOutputPin::BreakPeer() {
  transform_->BreakConnect(PINDIR_OUTPUT);
  return K_COutputPinBase::BreakPeer();
}

HRESULT K_CTwoBufferTransformOutputPin::CompletePeer(IPin* pin) {
  const HRESULT result = transform_->CompleteConnect(PINDIR_OUTPUT, pin);
  if (FAILED(result)) return result;
  return K_COutputPinBase::CompletePeer(pin);
}

// Sizing of the output's allocator is left to the filter's DecideBufferSize.
HRESULT K_CTwoBufferTransformOutputPin::SizeBuffers(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

HRESULT K_CTwoBufferTransformOutputPin::QueryId(LPWSTR* id) {
  return CopyStringToTaskMemory(u"Out", id);
}

// The filter first tries AlterQuality, where S_FALSE means it did not handle the message. If it
// did not, the message goes to a set quality sink, or else to the IQualityControl of the upstream
// pin. The filter is named as the sender either way, and VFW_E_NOT_FOUND means no one took it.
HRESULT K_CTwoBufferTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  const HRESULT result = transform_->AlterQuality(quality);
  if (result != S_FALSE) return result;
  if (qualitySink_ != nullptr) return qualitySink_->Notify(transform_->AsBaseFilter(), quality);
  // Upstream is the pin feeding the input.
  K_CTwoBufferTransformInputPin* input = transform_->Input();
  IPin* upstream = input != nullptr ? input->Connected() : nullptr;
  if (upstream == nullptr) return VFW_E_NOT_FOUND;
  IQualityControl* control = nullptr;
  if (FAILED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control))))
    return VFW_E_NOT_FOUND;
  const HRESULT passed = control->Notify(transform_->AsBaseFilter(), quality);
  control->Release();
  return passed;
}

// The base gets no lock. lock_ is then pointed at the filter's own lock, which the pins are built
// on through Lock().
K_CTwoBufferTransformFilter::K_CTwoBufferTransformFilter(LPCWSTR name, IUnknown* outer,
                                                         REFCLSID clsid)
    : K_CFilterBase(name, outer, nullptr, clsid) {
  lock_ = filterLock_.Get();
}

// The filter owns both pins, which PinAt creates together.
K_CTwoBufferTransformFilter::~K_CTwoBufferTransformFilter() {
  delete output_;
  delete input_;
}

// nothrow new gives null when memory runs out, and a failing constructor reports through result.
// PinAt handles both cases.
K_CTwoBufferTransformInputPin* K_CTwoBufferTransformFilter::MakeInputPin(HRESULT* result) {
  return new (std::nothrow)
      K_CTwoBufferTransformInputPin(u"Transform input pin", this, result, u"XForm In");
}

K_CTwoBufferTransformOutputPin* K_CTwoBufferTransformFilter::MakeOutputPin(HRESULT* result) {
  return new (std::nothrow)
      K_CTwoBufferTransformOutputPin(u"Transform output pin", this, result, u"XForm Out");
}

// The pins are created on first use. The check is repeated under the lock, so two callers create
// them only once. Both are kept or both are deleted, and output_ is stored before input_, which is
// the field the outer check reads. After a failure both stay null, so a later call tries again.
// Index 0 is the input, 1 the output, and any other index gives null.
K_CPinBase* K_CTwoBufferTransformFilter::PinAt(int index) {
  if (input_ == nullptr) {
    K_CAutoLock guard(lock_);
    if (input_ == nullptr) {
      HRESULT result = S_OK;
      K_CTwoBufferTransformInputPin* input = MakeInputPin(&result);
      if (input != nullptr && SUCCEEDED(result)) {
        K_CTwoBufferTransformOutputPin* output = MakeOutputPin(&result);
        if (output != nullptr && SUCCEEDED(result)) {
          output_ = output;
          input_ = input;
        } else {
          delete output;
          delete input;
        }
      } else {
        delete input;
      }
    }
  }
  if (index == 0) return input_;
  if (index == 1) return output_;
  return nullptr;
}

// PinAt(0) forces the pins into being, and null there means they could not be made. The ids match
// the QueryId strings, a null id finds nothing, and the returned pin carries a reference for the
// caller.
HRESULT K_CTwoBufferTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (PinAt(0) == nullptr) return E_OUTOFMEMORY;
  if (id != nullptr && CompareWideStrings(id, u"In") == 0)
    *pin = input_;
  else if (id != nullptr && CompareWideStrings(id, u"Out") == 0)
    *pin = output_;
  else
    return VFW_E_NOT_FOUND;
  (*pin)->AddRef();
  return S_OK;
}

// A filter with either pin unconnected never started streaming, so it only changes state.
// Otherwise the state becomes Stopped only if StopStreaming succeeds; endOfStreamSent_ is cleared
// with it, so a later Pause can send the end of stream again.
HRESULT K_CTwoBufferTransformFilter::Stop() {
  K_CAutoLock guard(lock_);
  if (state_ == State_Stopped) return S_OK;
  if (input_ == nullptr || !input_->IsConnected() || output_ == nullptr ||
      !output_->IsConnected()) {
    state_ = State_Stopped;
    endOfStreamSent_ = false;
    return S_OK;
  }
  // The input's allocator lets go of waiting senders first, so that the receive lock comes
  // free; the input's streaming flags, which a delivery reads under that lock, change under it.
  if (input_->Allocator() != nullptr) input_->Allocator()->Decommit();
  K_CAutoLock receiving(receiveLock_.Get());
  input_->PinInactive();
  output_->PinInactive();
  const HRESULT result = StopStreaming();
  if (SUCCEEDED(result)) {
    state_ = State_Stopped;
    endOfStreamSent_ = false;
  }
  return result;
}

// There are four cases on leaving another state. With no input, downstream gets one end of stream.
// With no output, only the state changes. From Running, only the base pauses, since streaming
// already runs. From Stopped, StartStreaming runs under the receive lock, and the base pauses only
// if it succeeded.
HRESULT K_CTwoBufferTransformFilter::Pause() {
  K_CAutoLock guard(lock_);
  HRESULT result = S_OK;
  if (state_ != State_Paused) {
    if (input_ == nullptr || !input_->IsConnected()) {
      // Nothing will ever arrive: downstream hears the end at once, and only once.
      if (output_ != nullptr && output_->IsConnected() && !endOfStreamSent_) {
        output_->PassEndOfStream();
        endOfStreamSent_ = true;
      }
      state_ = State_Paused;
    } else if (output_ == nullptr || !output_->IsConnected()) {
      state_ = State_Paused;
    } else if (state_ == State_Running) {
      result = K_CFilterBase::Pause();
    } else {
      K_CAutoLock receiving(receiveLock_.Get());
      result = StartStreaming();
      if (SUCCEEDED(result)) result = K_CFilterBase::Pause();
    }
  }
  // Both quality flags are cleared on every Pause, even one that changes nothing. As a result, the
  // first sample after it is not marked discontinuous for an earlier skip, and a new
  // quality-change event can be posted.
  sampleSkipped_ = false;
  qualityChanged_ = false;
  return result;
}

// S_OK delivers the sample; S_FALSE skips it, telling the graph once that quality changed, and
// the next delivered sample is marked discontinuous.
HRESULT K_CTwoBufferTransformFilter::DeliverTransformed(HRESULT transformed, IMediaSample* sample) {
  // Delivery clears the skip flag, so only the first sample after a run of skips is marked
  // discontinuous.
  if (transformed == S_OK) {
    sampleSkipped_ = false;
    return output_->DeliverSample(sample);
  }
  // Any other result, a failure or a success code other than S_OK or S_FALSE, is returned without
  // delivering.
  if (transformed != S_FALSE) return transformed;
  sampleSkipped_ = true;
  // If three samples are skipped in a row, one EC_QUALITY_CHANGE is posted. Another is posted only
  // after Pause clears qualityChanged_.
  if (!qualityChanged_) {
    PostFilterEvent(EC_QUALITY_CHANGE, 0, 0);
    qualityChanged_ = true;
  }
  return S_OK;
}

// The output buffer is set up from the properties the input pin recorded for the current sample.
// For example, with only AM_SAMPLE_TIMEVALID set, the start is passed and the stop is not, the
// flags ask for a non-sync-point buffer, and the sample gets SetTime(&start, nullptr). A skipped
// predecessor adds AM_GBF_PREVFRAMESKIPPED.
HRESULT K_CTwoBufferTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
  const AM_SAMPLE2_PROPERTIES& properties = input_->SampleProperties();
  DWORD flags = sampleSkipped_ ? AM_GBF_PREVFRAMESKIPPED : 0;
  if ((properties.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) == 0) flags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME start = properties.tStart;
  REFERENCE_TIME stop = properties.tStop;
  const bool timeValid = (properties.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  const bool stopValid = (properties.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  *out = nullptr;
  HRESULT result = output_->TakeDeliveryBuffer(out, timeValid ? &start : nullptr,
                                               stopValid ? &stop : nullptr, flags);
  if (FAILED(result)) return result;
  // A success that brings no sample counts as an error, so callers never use a null buffer.
  if (*out == nullptr) return E_UNEXPECTED;
  IMediaSample* sample = *out;
  if (timeValid) sample->SetTime(&start, stopValid ? &stop : nullptr);
  sample->SetSyncPoint((properties.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
  // A receiver that missed a sample must not take the next one as continuous.
  if ((properties.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 || sampleSkipped_)
    sample->SetDiscontinuity(TRUE);
  // The media time is copied only when the input sample has one (S_OK); otherwise it is cleared on
  // the output sample.
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
    sample->SetMediaTime(&mediaStart, &mediaStop);
  else
    sample->SetMediaTime(nullptr, nullptr);
  return S_OK;
}

HRESULT K_CTwoBufferTransformFilter::Receive(IMediaSample* sample) {
  // Samples of another stream than the media pass through untouched.
  if (input_->SampleProperties().dwStreamId != 0) return output_->DeliverSample(sample);
  // The output buffer is released here whether the sample was delivered, skipped or failed;
  // delivery takes its own reference if it needs one.
  IMediaSample* out = nullptr;
  HRESULT result = InitializeOutputSample(sample, &out);
  if (FAILED(result)) return result;
  result = DeliverTransformed(Transform(sample, out), out);
  out->Release();
  return result;
}

// This and the next three calls only pass the event downstream, and without an output pin they do
// nothing and succeed.
HRESULT K_CTwoBufferTransformFilter::EndOfStream() {
  return output_ != nullptr ? output_->PassEndOfStream() : S_OK;
}

HRESULT K_CTwoBufferTransformFilter::BeginFlush() {
  return output_ != nullptr ? output_->PassBeginFlush() : S_OK;
}

HRESULT K_CTwoBufferTransformFilter::EndFlush() {
  return output_ != nullptr ? output_->PassEndFlush() : S_OK;
}

HRESULT K_CTwoBufferTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                double rate) {
  return output_ != nullptr ? output_->PassNewSegment(start, stop, rate) : S_OK;
}

namespace {

// Type `position` of the types `peer` offers, or VFW_S_NO_MORE_ITEMS past its last.
HRESULT TypeOfferedBy(IPin* peer, int position, MediaTypeObject* type) {
  if (position < 0) return E_INVALIDARG;
  IEnumMediaTypes* types = nullptr;
  HRESULT result = peer->EnumMediaTypes(&types);
  if (FAILED(result)) return result;
  // An enumerator that comes back empty counts as a list with no types.
  if (types == nullptr) return VFW_S_NO_MORE_ITEMS;
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG fetched = 0;
  // For example, position 2 skips two types and fetches the third. A Skip past the end gives
  // S_FALSE, which ends up as VFW_S_NO_MORE_ITEMS.
  result = position > 0 ? types->Skip(static_cast<ULONG>(position)) : S_OK;
  if (result == S_OK) result = types->Next(1, &offered, &fetched);
  types->Release();
  if (result != S_OK || fetched != 1 || offered == nullptr) {
    if (offered != nullptr) DeleteMediaType(offered);
    return VFW_S_NO_MORE_ITEMS;
  }
  // The fetched type is deep-copied into the caller's object and then freed, so the caller owns
  // only its copy.
  result = CopyMediaType(type, offered);
  DeleteMediaType(offered);
  return result;
}

}  // namespace

// inPlace_ points to the same filter as transform_, typed for the in-place calls.
K_CInPlaceTransformInputPin::K_CInPlaceTransformInputPin(LPCWSTR objectName,
                                                         K_CInPlaceTransformFilter* filter,
                                                         HRESULT* result, LPCWSTR pinName)
    : K_CTwoBufferTransformInputPin(objectName, filter, result, pinName), inPlace_(filter) {}

// Any answer other than S_OK from the downstream peer becomes VFW_E_TYPE_NOT_ACCEPTED.
HRESULT K_CInPlaceTransformInputPin::AcceptsMediaType(const MediaTypeObject* type) {
  HRESULT result = K_CTwoBufferTransformInputPin::AcceptsMediaType(type);
  if (result != S_OK) return result;
  // The samples go on unchanged in type: downstream must take the type too.
  K_CInPlaceTransformOutputPin* output = inPlace_->InPlaceOutput();
  if (output != nullptr && output->IsConnected()) {
    result = output->Connected()->QueryAccept(type);
    if (result != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// The input offers exactly what the downstream peer offers, in its order, since the type passes
// through unchanged.
HRESULT K_CInPlaceTransformInputPin::MediaTypeAt(int position, MediaTypeObject* type) {
  K_CInPlaceTransformOutputPin* output = inPlace_->InPlaceOutput();
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TypeOfferedBy(output->Connected(), position, type);
}

// If a downstream memory input exists, upstream is handed downstream's allocator, so that one set
// of buffers can serve both sides. The reference from GetAllocator goes to the caller. The added
// one is kept in allocator_, which releases any allocator held before.
HRESULT K_CInPlaceTransformInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  K_CAutoLock guard(lock_);
  IMemInputPin* downstream = inPlace_->InPlaceOutput()->Downstream();
  if (downstream == nullptr) return K_CInputPinBase::GetAllocator(allocator);
  *allocator = nullptr;
  IMemAllocator* shared = nullptr;
  const HRESULT result = downstream->GetAllocator(&shared);
  if (FAILED(result)) return result;
  if (shared == nullptr) return E_UNEXPECTED;
  shared->AddRef();
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = shared;
  *allocator = shared;
  return S_OK;
}

// There are three cases. If no copy is needed and downstream takes upstream's allocator, the
// output uses that same allocator and samples are transformed where they lie. If upstream's
// buffers are read-only and the filter modifies data, a separate writable allocator is set up for
// the output, and failing that the connection fails. In every case the base then records
// upstream's allocator for the input.
HRESULT K_CInPlaceTransformInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  K_CAutoLock guard(lock_);
  K_CInPlaceTransformOutputPin* output = inPlace_->InPlaceOutput();
  IMemInputPin* downstream = output->Downstream();
  if (downstream != nullptr) {
    // Samples upstream may not write to cannot be changed where they lie.
    const bool needsCopy = readOnly && inPlace_->ModifiesData();
    if (!needsCopy && SUCCEEDED(downstream->NotifyAllocator(allocator, readOnly))) {
      output->UseAllocator(allocator);
    } else if (needsCopy) {
      IMemAllocator* writable = nullptr;
      if (FAILED(output->ProvideWritableAllocator(allocator, &writable))) return E_FAIL;
      output->UseAllocator(writable);
      // UseAllocator took its own reference, so the one from ProvideWritableAllocator is dropped.
      writable->Release();
    }
    // Otherwise downstream keeps its own allocator and each sample is copied across.
  }
  return K_CInputPinBase::NotifyAllocator(allocator, readOnly);
}

// E_NOTIMPL without a downstream leaves upstream to use its own requirements.
HRESULT K_CInPlaceTransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  IMemInputPin* downstream = inPlace_->InPlaceOutput()->Downstream();
  if (downstream == nullptr) return E_NOTIMPL;
  return downstream->GetAllocatorRequirements(properties);
}

K_CInPlaceTransformOutputPin::K_CInPlaceTransformOutputPin(LPCWSTR objectName,
                                                           K_CInPlaceTransformFilter* filter,
                                                           HRESULT* result, LPCWSTR pinName)
    : K_CTwoBufferTransformOutputPin(objectName, filter, result, pinName), inPlace_(filter) {}

HRESULT K_CInPlaceTransformOutputPin::AcceptsMediaType(const MediaTypeObject* type) {
  if (type == nullptr) return E_POINTER;
  // A sample copied into the other allocator keeps its type: only the current one will do.
  if (IsConnected() && inPlace_->UsesTwoAllocators() && !MediaTypesEqual(*type, type_))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return K_CTwoBufferTransformOutputPin::AcceptsMediaType(type);
}

// The input's reconnection is put off until the output's own connection is finished, and it runs
// here. If it fails, both ends are disconnected, and the reconnection's error is returned instead
// of the connection's success.
HRESULT K_CInPlaceTransformOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  const HRESULT result = K_CTwoBufferTransformOutputPin::Connect(receiver, type);
  if (FAILED(result)) return result;
  const HRESULT reconnected = inPlace_->RunPendingReconnection();
  if (SUCCEEDED(reconnected)) return result;
  // The connection fails as a failed completion would have failed it.
  receiver->Disconnect();
  Disconnect();
  return reconnected;
}

// The output offers exactly what the upstream peer offers.
HRESULT K_CInPlaceTransformOutputPin::MediaTypeAt(int position, MediaTypeObject* type) {
  K_CInPlaceTransformInputPin* input = inPlace_->InPlaceInput();
  if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TypeOfferedBy(input->Connected(), position, type);
}

// The new allocator is referenced before the old one is released, so passing the current allocator
// again never frees it. Null clears the pin's allocator.
void K_CInPlaceTransformOutputPin::UseAllocator(IMemAllocator* allocator) {
  K_CAutoLock guard(lock_);
  if (allocator != nullptr) allocator->AddRef();
  if (allocator_ != nullptr) allocator_->Release();
  allocator_ = allocator;
}

// The request copies the properties of `like`, raising any zero to 1; for example, cBuffers 0
// becomes 1. Downstream's own allocator is tried first, then a new one from MakeAllocator. `like`
// itself is rejected, since copying needs buffers of its own. An allocator is kept only if it
// gives at least the count and size asked for and downstream accepts it as writable. It is handed
// out with its one reference, and E_FAIL means neither attempt worked.
HRESULT K_CInPlaceTransformOutputPin::ProvideWritableAllocator(IMemAllocator* like,
                                                               IMemAllocator** made) {
  *made = nullptr;
  IMemInputPin* downstream = Downstream();
  if (downstream == nullptr) return VFW_E_NOT_CONNECTED;
  ALLOCATOR_PROPERTIES wanted{};
  HRESULT result = like->GetProperties(&wanted);
  if (FAILED(result)) return result;
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  if (wanted.cbBuffer < 1) wanted.cbBuffer = 1;
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    IMemAllocator* allocator = nullptr;
    result = attempt == 0 ? downstream->GetAllocator(&allocator) : MakeAllocator(&allocator);
    if (FAILED(result) || allocator == nullptr || allocator == like) {
      if (allocator != nullptr) allocator->Release();
      continue;
    }
    ALLOCATOR_PROPERTIES request = wanted;
    ALLOCATOR_PROPERTIES actual{};
    result = allocator->SetProperties(&request, &actual);
    if (SUCCEEDED(result) && actual.cBuffers >= wanted.cBuffers &&
        actual.cbBuffer >= wanted.cbBuffer &&
        SUCCEEDED(downstream->NotifyAllocator(allocator, FALSE))) {
      *made = allocator;
      return S_OK;
    }
    allocator->Release();
  }
  return E_FAIL;
}

// modifiesData_ decides whether read-only upstream buffers force a separate writable allocator in
// NotifyAllocator.
K_CInPlaceTransformFilter::K_CInPlaceTransformFilter(LPCWSTR name, IUnknown* outer, REFCLSID clsid,
                                                     bool modifiesData)
    : K_CTwoBufferTransformFilter(name, outer, clsid), modifiesData_(modifiesData) {}

K_CInPlaceTransformInputPin* K_CInPlaceTransformFilter::MakeInputPin(HRESULT* result) {
  return new (std::nothrow)
      K_CInPlaceTransformInputPin(u"TransInPlace input pin", this, result, u"Input");
}

K_CInPlaceTransformOutputPin* K_CInPlaceTransformFilter::MakeOutputPin(HRESULT* result) {
  return new (std::nothrow)
      K_CInPlaceTransformOutputPin(u"TransInPlace output pin", this, result, u"Output");
}

// Two allocators exist only when both pins have one and they differ. Shared or missing allocators
// give false, and Receive then transforms upstream's sample itself.
bool K_CInPlaceTransformFilter::UsesTwoAllocators() const {
  if (input_ == nullptr || output_ == nullptr) return false;
  const IMemAllocator* upstream = input_->Allocator();
  const IMemAllocator* downstream = output_->Allocator();
  return upstream != nullptr && downstream != nullptr && upstream != downstream;
}

HRESULT K_CInPlaceTransformFilter::DecideBufferSize(IMemAllocator* allocator,
                                                    ALLOCATOR_PROPERTIES* request) {
  // Downstream gets buffers like the ones upstream fills, so that a sample fits either way.
  ALLOCATOR_PROPERTIES wanted{1, 1, 1, request != nullptr ? request->cbPrefix : 0};
  if (input_ != nullptr && input_->IsConnected() && input_->Allocator() != nullptr) {
    ALLOCATOR_PROPERTIES upstream{};
    if (SUCCEEDED(input_->Allocator()->GetProperties(&upstream))) {
      wanted.cBuffers = upstream.cBuffers;
      wanted.cbBuffer = upstream.cbBuffer;
      wanted.cbAlign = upstream.cbAlign;
      // A sample that passes through keeps the room upstream left in front of it.
      if (upstream.cbPrefix > wanted.cbPrefix) wanted.cbPrefix = upstream.cbPrefix;
    }
  }
  // These limits also catch zero values that upstream reported.
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  if (wanted.cbBuffer < 1) wanted.cbBuffer = 1;
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT result = allocator->SetProperties(&wanted, &actual);
  if (FAILED(result)) return result;
  // Only count and size must be met; a smaller alignment or prefix is accepted.
  if (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer) return E_FAIL;
  return S_OK;
}

// This runs without a graph only to fail, since reconnection needs the graph.
HRESULT K_CInPlaceTransformFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
  if (graph_ == nullptr) return VFW_E_NOT_IN_GRAPH;
  // A reconnection made here completes through this function again; it starts no further one.
  if (reconnecting_) return S_OK;
  if (direction == PINDIR_OUTPUT) {
    // The output pin reconnects the input once its own lock is free (RunPendingReconnection):
    // upstream's lock is always taken before this filter's.
    if (input_->IsConnected()) pendingReconnection_ = true;
    return S_OK;
  }
  if (!output_->IsConnected() ||
      MediaTypesEqual(input_->ConnectionType(), output_->ConnectionType()))
    return S_OK;
  // reconnecting_ is set around the call, so the completion that the reconnection itself triggers
  // returns early. The output is reconnected only when its type differs from the input's.
  reconnecting_ = true;
  const HRESULT result = ReconnectPin(output_, &input_->ConnectionType());
  reconnecting_ = false;
  return result;
}

HRESULT K_CInPlaceTransformFilter::RunPendingReconnection() {
  // exchange clears the flag in one step, so only one caller runs a pending reconnection. A
  // pending reconnection is also dropped if the input has been disconnected since. The input is
  // reconnected with the output's type.
  if (!pendingReconnection_.exchange(false) || !input_->IsConnected()) return S_OK;
  reconnecting_ = true;
  const HRESULT result = ReconnectPin(input_, &output_->ConnectionType());
  reconnecting_ = false;
  return result;
}

// The source sample is copied into a buffer from the output's allocator. GetTime giving S_OK
// yields a start and a stop, VFW_S_NO_STOP_TIME a start only, and any other result neither. The
// checks bound the length: 1000 bytes into a 4096-byte buffer are copied and set as the actual
// length, while 5000 are refused. Every failure releases the target and gives E_UNEXPECTED.
HRESULT K_CInPlaceTransformFilter::CopySample(IMediaSample* source, IMediaSample** copy) {
  *copy = nullptr;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = source->GetTime(&start, &stop);
  const bool hasStart = timed == S_OK || timed == VFW_S_NO_STOP_TIME;
  const bool hasStop = timed == S_OK;
  IMediaSample* target = nullptr;
  HRESULT result = output_->TakeDeliveryBuffer(&target, hasStart ? &start : nullptr,
                                               hasStop ? &stop : nullptr, 0);
  if (FAILED(result) || target == nullptr) return E_UNEXPECTED;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  const LONG length = source->GetActualDataLength();
  if (FAILED(source->GetPointer(&from)) || FAILED(target->GetPointer(&to)) || length < 0 ||
      length > target->GetSize() || (length > 0 && (from == nullptr || to == nullptr))) {
    target->Release();
    return E_UNEXPECTED;
  }
  if (length > 0) std::memcpy(to, from, static_cast<size_t>(length));
  if (hasStart) target->SetTime(&start, hasStop ? &stop : nullptr);
  // The flags and any attached media type go with the data, so the copy stands in for the source
  // downstream.
  target->SetSyncPoint(source->IsSyncPoint() == S_OK);
  target->SetPreroll(source->IsPreroll() == S_OK);
  target->SetDiscontinuity(source->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  if (source->GetMediaType(&type) == S_OK && type != nullptr) {
    result = target->SetMediaType(type);
    DeleteMediaType(type);
  }
  if (SUCCEEDED(result)) result = target->SetActualDataLength(length);
  if (FAILED(result)) {
    target->Release();
    return E_UNEXPECTED;
  }
  *copy = target;
  return S_OK;
}

// With two allocators the transform works on a copy in downstream's buffer; otherwise it works on
// upstream's sample where it lies. Only the copy is released here, since the caller keeps its
// reference to the input sample.
HRESULT K_CInPlaceTransformFilter::Receive(IMediaSample* sample) {
  if (input_->SampleProperties().dwStreamId != 0) return output_->DeliverSample(sample);
  IMediaSample* copy = nullptr;
  if (UsesTwoAllocators()) {
    const HRESULT copied = CopySample(sample, &copy);
    if (FAILED(copied)) return copied;
  }
  IMediaSample* working = copy != nullptr ? copy : sample;
  // A receiver that missed a sample must not take the next one as continuous.
  if (sampleSkipped_) working->SetDiscontinuity(TRUE);
  HRESULT result = DeliverTransformed(TransformInPlace(working), working);
  if (copy != nullptr) copy->Release();
  return result;
}
