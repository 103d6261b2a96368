// Position pass-through: forwards every seeking and media position call to the filter upstream
// of the input pin, and describes IMediaPosition to automation clients.
#include "media/dshow_position.h"

// The pin pointer is stored as given, with no reference taken here. `result` is written only when
// the pin is null, so the caller must set it to S_OK beforehand, as the renderer's
// GetPositionObject does.
K_CPosPassThru::K_CPosPassThru(LPCWSTR, IUnknown* outer, HRESULT* result, IPin* pin)
    : K_CComBase(outer), pin_(pin) {
  if (pin == nullptr && result != nullptr) *result = E_POINTER;
}

// Releases the type info that GetTypeInfo loaded and cached. It is still null if no automation
// client ever asked for it.
K_CPosPassThru::~K_CPosPassThru() {
  if (typeInfo_ != nullptr) typeInfo_->Release();
}

// IDispatch is answered with the IMediaPosition base, because IMediaPosition derives from
// IDispatch and Invoke dispatches through IMediaPosition's type info. Any other interface goes to
// K_CComBase.
HRESULT K_CPosPassThru::InnerQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaPosition || riid == IID_IDispatch)
    return GetInterface(static_cast<IMediaPosition*>(this), object);
  return K_CComBase::InnerQueryInterface(riid, object);
}

// The connected peer is looked up on every call, so a reconnection is picked up without any cached
// state. The peer's reference is released once the query is done. The returned interface carries
// its own reference, which the caller must Release. The result is null when the pin is null or
// unconnected, or when the peer lacks `riid`.
template <class Interface>
Interface* K_CPosPassThru::Upstream(REFIID riid) {
  if (pin_ == nullptr) return nullptr;
  IPin* connected = nullptr;
  if (FAILED(pin_->ConnectedTo(&connected)) || connected == nullptr) return nullptr;
  Interface* answer = nullptr;
  // On a failed query, `answer` is reset so that no value the callee may have written is ever
  // returned.
  if (FAILED(connected->QueryInterface(riid, reinterpret_cast<void**>(&answer)))) answer = nullptr;
  connected->Release();
  return answer;
}

// The base has no times of its own, so GetCurrentPosition always falls through to upstream.
// K_CRendererPassThru overrides this.
HRESULT K_CPosPassThru::GetMediaTimes(LONGLONG*, LONGLONG*) { return E_FAIL; }

// Each call reaches the upstream interface afresh and lets it go afterwards.
#define K_PASS_UPSTREAM(call)                \
  IMediaSeeking* upstream = Upstream();      \
  if (upstream == nullptr) return E_NOTIMPL; \
  const HRESULT result = upstream->call;     \
  upstream->Release();                       \
  return result

// This forwarder and every one down to GetPreroll returns upstream's HRESULT unchanged. When the
// pin is unconnected or the peer has no IMediaSeeking, it returns E_NOTIMPL and leaves the
// out-parameters untouched.
HRESULT K_CPosPassThru::GetCapabilities(DWORD* capabilities) {
  K_PASS_UPSTREAM(GetCapabilities(capabilities));
}
HRESULT K_CPosPassThru::CheckCapabilities(DWORD* capabilities) {
  K_PASS_UPSTREAM(CheckCapabilities(capabilities));
}
HRESULT K_CPosPassThru::IsFormatSupported(const GUID* format) {
  K_PASS_UPSTREAM(IsFormatSupported(format));
}
HRESULT K_CPosPassThru::QueryPreferredFormat(GUID* format) {
  K_PASS_UPSTREAM(QueryPreferredFormat(format));
}
HRESULT K_CPosPassThru::GetTimeFormat(GUID* format) { K_PASS_UPSTREAM(GetTimeFormat(format)); }
HRESULT K_CPosPassThru::IsUsingTimeFormat(const GUID* format) {
  K_PASS_UPSTREAM(IsUsingTimeFormat(format));
}
// Changing upstream's format also changes the units that K_CRendererPassThru::GetMediaTimes
// converts into, since it converts to upstream's current format.
HRESULT K_CPosPassThru::SetTimeFormat(const GUID* format) {
  K_PASS_UPSTREAM(SetTimeFormat(format));
}
HRESULT K_CPosPassThru::GetDuration(LONGLONG* duration) { K_PASS_UPSTREAM(GetDuration(duration)); }
HRESULT K_CPosPassThru::GetStopPosition(LONGLONG* stop) { K_PASS_UPSTREAM(GetStopPosition(stop)); }
HRESULT K_CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                          LONGLONG source, const GUID* sourceFormat) {
  K_PASS_UPSTREAM(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
// Both pointers and both flag sets reach upstream unchanged, so upstream may write back through
// `current` and `stop`.
HRESULT K_CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                     DWORD stopFlags) {
  K_PASS_UPSTREAM(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT K_CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
  K_PASS_UPSTREAM(GetPositions(current, stop));
}
HRESULT K_CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  K_PASS_UPSTREAM(GetAvailable(earliest, latest));
}
HRESULT K_CPosPassThru::GetRate(double* rate) { K_PASS_UPSTREAM(GetRate(rate)); }
HRESULT K_CPosPassThru::GetPreroll(LONGLONG* preroll) { K_PASS_UPSTREAM(GetPreroll(preroll)); }

// Zero is refused before upstream is asked, even when unconnected. SetRate(0.0) gives
// E_INVALIDARG, while SetRate(2.0) with no connection gives E_NOTIMPL. Negative rates pass
// through.
HRESULT K_CPosPassThru::SetRate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  K_PASS_UPSTREAM(SetRate(rate));
}

// The null check comes first so that neither path writes through null. The object's own media
// times win. Upstream is asked only when GetMediaTimes fails, which is every time for the base
// class.
HRESULT K_CPosPassThru::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr) return E_POINTER;
  if (SUCCEEDED(GetMediaTimes(current, nullptr))) return S_OK;
  K_PASS_UPSTREAM(GetCurrentPosition(current));
}

K_CRendererPassThru::K_CRendererPassThru(LPCWSTR name, IUnknown* outer, HRESULT* result, IPin* pin)
    : K_CPosPassThru(name, outer, result, pin) {}

// The fields are copied under `lock_`, and all upstream work uses the copies. While `reset_` is
// set this fails, so GetCurrentPosition asks upstream instead.
HRESULT K_CRendererPassThru::GetMediaTimes(LONGLONG* current, LONGLONG* stop) {
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool ended = false;
  {
    K_CAutoLock guard(lock_.Get());
    if (reset_) return E_FAIL;
    mediaStart = mediaStart_;
    mediaStop = mediaStop_;
    ended = ended_;
  }
  // Upstream is reached without this object's lock: the streaming thread takes the pin's lock
  // first and this one second when it records the end of the stream.
  IMediaSeeking* upstream = Upstream();
  if (upstream == nullptr) return E_FAIL;
  // Past the end the position is upstream's stop; when upstream cannot tell it, the last sample's.
  LONGLONG end = 0;
  // If GetStopPosition fails, the last sample's start and stop stay as recorded.
  if (ended && SUCCEEDED(upstream->GetStopPosition(&end))) mediaStart = mediaStop = end;
  // The times are media times; the caller sees them in the upstream filter's time format.
  HRESULT result =
      upstream->ConvertTimeFormat(current, nullptr, mediaStart, &TIME_FORMAT_MEDIA_TIME);
  // The stop is converted only when the caller asked for it and the first conversion succeeded.
  // The HRESULT returned is that of the last conversion attempted.
  if (SUCCEEDED(result) && stop != nullptr)
    result = upstream->ConvertTimeFormat(stop, nullptr, mediaStop, &TIME_FORMAT_MEDIA_TIME);
  upstream->Release();
  return result;
}

// Runs for each sample the renderer queues. A sample without times leaves both the previous times
// and the flags untouched. Clearing `ended_` means a sample after an end of stream puts the
// position back on sample times.
void K_CRendererPassThru::RecordSampleTimes(IMediaSample* sample) {
  K_CAutoLock guard(lock_.Get());
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return;
  mediaStart_ = start;
  mediaStop_ = stop;
  reset_ = false;
  ended_ = false;
}

// Runs when the pin goes inactive and at the end of a flush. Until the next timed sample arrives,
// GetMediaTimes fails and positions come from upstream.
void K_CRendererPassThru::ResetMediaTimes() {
  K_CAutoLock guard(lock_.Get());
  mediaStart_ = 0;
  mediaStop_ = 0;
  reset_ = true;
  ended_ = false;
}

void K_CRendererPassThru::RecordEndOfStream() {
  // Only noted: the stop position is asked upstream when the position is. The renderer calls
  // this holding its locks, and upstream's locks come before them in a connection.
  K_CAutoLock guard(lock_.Get());
  // An end of stream during a reset is not kept, since there are no sample times for it to
  // override.
  if (!reset_) ended_ = true;
}

// Same shape as K_PASS_UPSTREAM, but fetches upstream's IMediaPosition. REFTIME values pass
// through unconverted.
#define K_PASS_POSITION_UPSTREAM(call)                                     \
  IMediaPosition* upstream = Upstream<IMediaPosition>(IID_IMediaPosition); \
  if (upstream == nullptr) return E_NOTIMPL;                               \
  const HRESULT result = upstream->call;                                   \
  upstream->Release();                                                     \
  return result

HRESULT K_CPosPassThru::get_Duration(REFTIME* length) {
  K_PASS_POSITION_UPSTREAM(get_Duration(length));
}
HRESULT K_CPosPassThru::put_CurrentPosition(REFTIME time) {
  K_PASS_POSITION_UPSTREAM(put_CurrentPosition(time));
}
// Unlike GetCurrentPosition, this never consults GetMediaTimes. A renderer's IMediaPosition
// therefore reports upstream's position, while its IMediaSeeking reports the shown sample's.
HRESULT K_CPosPassThru::get_CurrentPosition(REFTIME* time) {
  K_PASS_POSITION_UPSTREAM(get_CurrentPosition(time));
}
HRESULT K_CPosPassThru::get_StopTime(REFTIME* time) {
  K_PASS_POSITION_UPSTREAM(get_StopTime(time));
}
HRESULT K_CPosPassThru::put_StopTime(REFTIME time) { K_PASS_POSITION_UPSTREAM(put_StopTime(time)); }
HRESULT K_CPosPassThru::get_PrerollTime(REFTIME* time) {
  K_PASS_POSITION_UPSTREAM(get_PrerollTime(time));
}
HRESULT K_CPosPassThru::put_PrerollTime(REFTIME time) {
  K_PASS_POSITION_UPSTREAM(put_PrerollTime(time));
}
// Zero is refused here as in SetRate, before any upstream lookup.
HRESULT K_CPosPassThru::put_Rate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  K_PASS_POSITION_UPSTREAM(put_Rate(rate));
}
HRESULT K_CPosPassThru::get_Rate(double* rate) { K_PASS_POSITION_UPSTREAM(get_Rate(rate)); }
HRESULT K_CPosPassThru::CanSeekForward(LONG* canSeek) {
  K_PASS_POSITION_UPSTREAM(CanSeekForward(canSeek));
}
HRESULT K_CPosPassThru::CanSeekBackward(LONG* canSeek) {
  K_PASS_POSITION_UPSTREAM(CanSeekBackward(canSeek));
}

// There is exactly one type info, at index 0: IMediaPosition's, as served by GetTypeInfo.
HRESULT K_CPosPassThru::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

namespace {
using LoadRegTypeLibCall = HRESULT (*)(REFGUID, WORD, WORD, LCID, ITypeLib**);
using LoadTypeLibCall = HRESULT (*)(LPCOLESTR, ITypeLib**);

// Puts the thread's last error into the Win32 facility; code 5 gives 0x80070005. A zero code still
// gives a failing value, so callers' FAILED checks hold.
HRESULT LastErrorResult() { return static_cast<HRESULT>(0x80070000u | GetLastError()); }

// IMediaPosition's type information from the registered library, or from the library file.
HRESULT LoadPositionTypeInfo(LCID locale, ITypeInfo** info) {
  // Both loader functions are found by name at run time in the module returned here. A null module
  // or a missing export reports the thread's last error.
  HMODULE module = FrameworkOleAut32();
  if (module == nullptr) return LastErrorResult();
  auto loadRegistered =
      reinterpret_cast<LoadRegTypeLibCall>(GetProcAddress(module, "LoadRegTypeLib"));
  if (loadRegistered == nullptr) return LastErrorResult();
  ITypeLib* library = nullptr;
  // Version 1.0 of the registered library is tried first with the caller's locale. Only on failure
  // is the library file loaded by name.
  HRESULT result = loadRegistered(LIBID_QuartzTypeLib, 1, 0, locale, &library);
  if (FAILED(result)) {
    auto loadFile = reinterpret_cast<LoadTypeLibCall>(GetProcAddress(module, "LoadTypeLib"));
    if (loadFile == nullptr) return LastErrorResult();
    // Cleared so that nothing the failed registered load left behind is mistaken for a library.
    library = nullptr;
    result = loadFile(u"control.tlb", &library);
    if (FAILED(result)) return result;
  }
  // Guards against a load that reported success but produced no library.
  if (library == nullptr) return E_FAIL;
  // The library's reference is dropped once the type info is obtained. On failure, `info` holds
  // whatever GetTypeInfoOfGuid left.
  result = library->GetTypeInfoOfGuid(IID_IMediaPosition, info);
  library->Release();
  return result;
}
}  // namespace

// Loads lazily under `typeInfoLock_`, so concurrent first calls load once. The first successful
// call's locale serves all later calls. A failure leaves the cache null and the next call retries.
// Each success returns a new reference for the caller to Release.
HRESULT K_CPosPassThru::GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
  K_CAutoLock guard(typeInfoLock_.Get());
  if (typeInfo_ == nullptr) {
    ITypeInfo* loaded = nullptr;
    const HRESULT result = LoadPositionTypeInfo(locale, &loaded);
    if (FAILED(result)) return result;
    if (loaded == nullptr) return E_FAIL;
    typeInfo_ = loaded;
  }
  typeInfo_->AddRef();
  *info = typeInfo_;
  return S_OK;
}

// `riid` is not checked here, unlike in Invoke. Names are resolved through the cached
// IMediaPosition type info.
HRESULT K_CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale,
                                      DISPID* ids) {
  ITypeInfo* info = nullptr;
  const HRESULT loaded = GetTypeInfo(0, locale, &info);
  if (FAILED(loaded)) return loaded;
  const HRESULT result = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return result;
}

// Only IID_NULL is accepted. Dispatch goes through the type info on the IMediaPosition base, so
// automation calls land on the get_/put_ methods above and from there upstream.
HRESULT K_CPosPassThru::Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  const HRESULT loaded = GetTypeInfo(0, locale, &info);
  if (FAILED(loaded)) return loaded;
  const HRESULT invoked = info->Invoke(static_cast<IMediaPosition*>(this), id, flags, params,
                                       result, exception, argumentError);
  info->Release();
  return invoked;
}
