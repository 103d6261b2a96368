// An output pin that answers IMediaSeeking itself, in media time: the pin of a source or parser
// whose positions are its own. It keeps the pin's one COM identity, IMediaSeeking among its
// interfaces.
#pragma once

#include "media/dshow_framework.h"
#include "platform/dshow/media_time_seeking.h"

class MediaTimeOutputPin : public K_COutputPinBase, public MediaTimeSeeking {
 public:
  using K_COutputPinBase::K_COutputPinBase;
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return K_COutputPinBase::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return K_COutputPinBase::AddRef(); }
  ULONG Release() override { return K_COutputPinBase::Release(); }
  HRESULT InnerQueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return K_COutputPinBase::InnerQueryInterface(riid, object);
  }
};
