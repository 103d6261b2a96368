// GStreamer hands a callback's data from the thread that registered it to the streaming thread
// that calls it, and drops its last hold on it (a destroy notify, a stopped task) after the call
// has ended, under GLib's own locks, futexes that ThreadSanitizer does not follow: each handover
// is told to it here, so that what was written before the registration is seen as ordered before
// the call, and what a call did before it ended as ordered before the data is freed, as they are
// (and what is written outside them is still not).
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

inline void HandedToCallbacks(void* data) { __tsan_release(data); }
inline void TakenByCallback(void* data) { __tsan_acquire(data); }
inline void CallbackEnded(void* data) { __tsan_release(data); }
#else
inline void HandedToCallbacks(void*) {}
inline void TakenByCallback(void*) {}
inline void CallbackEnded(void*) {}
#endif
