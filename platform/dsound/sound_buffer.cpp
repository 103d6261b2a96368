// DirectSound buffer objects: the primary buffer (its format sets the mix rate) and secondary
// buffers whose sample memory duplicates share, each with its own cursor, status and settings.
#include "platform/dsound/sound_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/dsound/mixer.h"

namespace {

// One buffer object. A primary one never joins the mixer and is used only for its format. A
// secondary one owns a SoundVoice, which Attach adds to the mixer's voices. Every read or change
// of that voice takes MixerLock, the lock the mixer's own calls are given from here.
class SoundBufferObject final : public PlatformComObject<IDirectSoundBuffer> {
 public:
  explicit SoundBufferObject(bool primary) : primary_(primary) {}
  // Only a secondary buffer was attached, so only it leaves the mixer's voices. Removal runs under
  // MixerLock so that the mixer is not inside a mixing pass over this voice when the voice goes.
  ~SoundBufferObject() override {
    if (primary_) return;
    std::lock_guard guard(MixerLock());
    RemoveMixerVoice(&voice_);
  }

  // Called once, before the object is shared.
  void Attach(std::shared_ptr<SampleBlock> samples, const WAVEFORMATEX& format, DWORD flags,
              DWORD size) {
    // The voice is filled before it joins the mixer, so these writes need no lock.
    voice_.samples = std::move(samples);
    voice_.format = format;
    voice_.flags = flags;
    voice_.sizeBytes = size;
    // Whole frames only. For example, 1001 bytes at nBlockAlign 4 give 250 frames, and the last
    // byte is outside every frame. nBlockAlign is at least 1, because both creators pass only
    // formats that IsSupportedWaveFormat accepted.
    voice_.frames = size / format.nBlockAlign;
    std::lock_guard guard(MixerLock());
    AddMixerVoice(&voice_);
  }

  // Settings that a duplicate starts with: the original's, stopped at the start.
  void CopySettingsFrom(const SoundBufferObject& original) {
    // Only frequency, volume and pan are copied. Position and playing state keep the fresh voice's
    // values. The gains are recomputed after the copy, as every volume or pan change here does.
    std::lock_guard guard(MixerLock());
    voice_.frequency = original.voice_.frequency;
    voice_.volume = original.voice_.volume;
    voice_.pan = original.voice_.pan;
    UpdateVoiceGains(&voice_);
  }

  bool IsPrimary() const { return primary_; }
  const SoundVoice& Voice() const { return voice_; }

  bool Offers(REFIID riid) const override { return riid == IID_IDirectSoundBuffer; }

  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    std::lock_guard guard(MixerLock());
    // The primary buffer has no samples of its own, so both of its cursors read 0.
    if (primary_) {
      if (playCursor) *playCursor = 0;
      if (writeCursor) *writeCursor = 0;
      return DS_OK;
    }
    const DWORD block = voice_.format.nBlockAlign;
    // The byte offset of the next frame to play. For example, frame 100 of 16-bit stereo (block 4)
    // gives 400.
    const DWORD play = voice_.frame * block;
    if (playCursor) *playCursor = play;
    if (writeCursor) *writeCursor = WriteCursor(play);
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    // The looping bit is set only together with the playing bit.
    if (status == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard guard(MixerLock());
    *status = (voice_.playing ? DSBSTATUS_PLAYING : 0) |
              (voice_.playing && voice_.looping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }

  // The caller writes into a copy of the range, taken back in Unlock, so the mixer never reads
  // memory that another thread is writing.
  HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
               DWORD flags) override {
    // Checks run in this order: null outputs, then the primary buffer, then an injected test
    // failure, and only then the mixer lock.
    if (part1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
    if (primary_) return DSERR_INVALIDCALL;
    if (ShouldFailDirectSoundCall(DirectSoundCallLock)) return DSERR_INVALIDCALL;
    std::lock_guard guard(MixerLock());
    // Only one lock may be open at a time, because staging_ holds a single range.
    if (locked_) return DSERR_INVALIDCALL;
    const DWORD size = voice_.sizeBytes;
    if (flags & DSBLOCK_FROMWRITECURSOR)
      offset = WriteCursor(voice_.frame * voice_.format.nBlockAlign);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    // The offset must lie inside the buffer, and the count must be from 1 to the buffer's size.
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // The first part runs to the end of the buffer, and the rest wraps to its start. For example,
    // size 1000, offset 800 and bytes 300 give first 200 and second 100. A caller that passes no
    // part2 or bytes2 gets only the first 200.
    const DWORD first = std::min(bytes, size - offset);
    const DWORD second = (part2 != nullptr && bytes2 != nullptr) ? bytes - first : 0;
    const std::uint8_t* data = voice_.samples->bytes.data();
    try {
      // staging_ holds both parts end to end, so part2 points at staging_.data() + first.
      staging_.assign(data + offset, data + offset + first);
      staging_.insert(staging_.end(), data, data + second);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    // Unlock checks the caller's pointers and counts against these values.
    locked_ = true;
    lockOffset_ = offset;
    lockBytes1_ = first;
    lockBytes2_ = second;
    *part1 = staging_.data();
    *bytes1 = first;
    if (part2 != nullptr) *part2 = second != 0 ? staging_.data() + first : nullptr;
    if (bytes2 != nullptr) *bytes2 = second;
    return DS_OK;
  }

  HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (ShouldFailDirectSoundCall(DirectSoundCallUnlock)) return DSERR_INVALIDCALL;
    std::lock_guard guard(MixerLock());
    if (!locked_) return DSERR_INVALIDCALL;
    // Unlock accepts only the pointers Lock handed out. Each count may be smaller than the one
    // Lock gave, and only that many bytes are copied back; the rest of the copy is dropped.
    if (part1 != staging_.data() || bytes1 > lockBytes1_ || bytes2 > lockBytes2_ ||
        (bytes2 != 0 && part2 != staging_.data() + lockBytes1_))
      return DSERR_INVALIDPARAM;
    std::uint8_t* data = voice_.samples->bytes.data();
    // The bytes are written into the shared SampleBlock, so every duplicate of this buffer plays
    // them too.
    std::memcpy(data + lockOffset_, staging_.data(), bytes1);
    if (bytes2 != 0) std::memcpy(data, staging_.data() + lockBytes1_, bytes2);
    // A lock may cover the whole buffer: a copy kept after it would cost the buffer's samples
    // once more for as long as the buffer lives.
    std::vector<std::uint8_t>().swap(staging_);
    locked_ = false;
    return DS_OK;
  }

  // The priority argument is ignored. Calling Play on a buffer that is already playing keeps its
  // position and only sets the looping mode again.
  HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    if (ShouldFailDirectSoundCall(DirectSoundCallPlay)) return DSERR_GENERIC;
    std::lock_guard guard(MixerLock());
    voice_.playing = true;
    voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    if (primary_) return DSERR_INVALIDCALL;
    std::lock_guard guard(MixerLock());
    // The position is rounded down to a frame. A position in a trailing partial frame wraps to 0.
    // For example, with 1001 bytes and block 4 (250 frames), position 1000 gives frame 250, which
    // becomes 0. The fraction is cleared, so playback starts exactly on the frame.
    if (position >= voice_.sizeBytes) return DSERR_INVALIDPARAM;
    const DWORD frame = position / voice_.format.nBlockAlign;
    voice_.frame = frame < voice_.frames ? frame : 0;
    voice_.fraction = 0;
    return DS_OK;
  }

  HRESULT SetFormat(LPCWAVEFORMATEX format) override {
    // Only the primary buffer takes a format. Its rate becomes the mixer's rate; what SetMixerRate
    // returns is passed on.
    if (!primary_) return DSERR_INVALIDCALL;
    if (!IsSupportedWaveFormat(format)) return DSERR_BADFORMAT;
    if (ShouldFailDirectSoundCall(DirectSoundCallSetFormat)) return DSERR_BADFORMAT;
    return SetMixerRate(format->nSamplesPerSec);
  }

  HRESULT SetVolume(LONG volume) override {
    // Each control needs its DSBCAPS flag at creation. The primary buffer is created with no
    // flags, so it never has any control.
    if (primary_ || !(voice_.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard guard(MixerLock());
    voice_.volume = volume;
    UpdateVoiceGains(&voice_);
    return DS_OK;
  }

  HRESULT SetPan(LONG pan) override {
    if (primary_ || !(voice_.flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard guard(MixerLock());
    voice_.pan = pan;
    UpdateVoiceGains(&voice_);
    return DS_OK;
  }

  HRESULT SetFrequency(DWORD frequency) override {
    if (primary_ || !(voice_.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // DSBFREQUENCY_ORIGINAL (0) is stored as it is. WriteCursor then falls back to the format's
    // own rate.
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    std::lock_guard guard(MixerLock());
    voice_.frequency = frequency;
    return DS_OK;
  }

  // Stopping keeps the position: the next Play goes on from it.
  HRESULT Stop() override {
    // Only the playing flag changes. The frame and the fraction stay.
    std::lock_guard guard(MixerLock());
    voice_.playing = false;
    return DS_OK;
  }

 private:
  // The write cursor runs about 10 ms ahead of a playing buffer's play cursor.
  DWORD WriteCursor(DWORD play) const {
    // A stopped buffer's write cursor equals its play cursor. The frames check keeps the modulo
    // below away from zero.
    if (!voice_.playing || voice_.frames == 0) return play;
    const DWORD rate = voice_.frequency != 0 ? voice_.frequency : voice_.format.nSamplesPerSec;
    // The lead is a hundredth of a second, and at least one frame. For example, at 22050 Hz,
    // 16-bit mono (block 2): 220 frames × 2 = 440 bytes. The sum is taken in 64 bits before it
    // wraps at the buffer's whole-frame length.
    const DWORD lead = std::max<DWORD>(1, rate / 100) * voice_.format.nBlockAlign;
    return static_cast<DWORD>((static_cast<std::uint64_t>(play) + lead) %
                              (voice_.frames * voice_.format.nBlockAlign));
  }

  const bool primary_;
  SoundVoice voice_;
  // The caller's copy of the locked range. It is held only between Lock and Unlock.
  std::vector<std::uint8_t> staging_;
  bool locked_ = false;
  DWORD lockOffset_ = 0;
  DWORD lockBytes1_ = 0;
  DWORD lockBytes2_ = 0;
};

}  // namespace

bool IsSupportedWaveFormat(const WAVEFORMATEX* format) {
  if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (format->nChannels != 1 && format->nChannels != 2) return false;
  if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) return false;
  // nBlockAlign must equal one frame's bytes, so only 1, 2 or 4 pass. For example, 16-bit stereo
  // gives 4.
  if (format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8) return false;
  return format->nSamplesPerSec >= DSBFREQUENCY_MIN && format->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

HRESULT CreatePrimarySoundBuffer(IDirectSoundBuffer** buffer) {
  // The nothrow form makes a failed allocation come back as DSERR_OUTOFMEMORY instead of an
  // exception.
  auto* object = new (std::nothrow) SoundBufferObject(true);
  if (object == nullptr) return DSERR_OUTOFMEMORY;
  *buffer = object;
  return DS_OK;
}

HRESULT CreateSecondarySoundBuffer(const DSBUFFERDESC& desc, IDirectSoundBuffer** buffer) {
  if (!IsSupportedWaveFormat(desc.lpwfxFormat)) return DSERR_BADFORMAT;
  // The size must hold at least one whole frame, so the attached voice has at least one frame.
  if (desc.dwBufferBytes < DSBSIZE_MIN || desc.dwBufferBytes > DSBSIZE_MAX ||
      desc.dwBufferBytes < desc.lpwfxFormat->nBlockAlign)
    return DSERR_INVALIDPARAM;
  // An injected test failure comes after the checks, so invalid arguments still get their own
  // errors.
  if (ShouldFailDirectSoundCall(DirectSoundCallCreateBuffer)) return DSERR_OUTOFMEMORY;
  std::shared_ptr<SampleBlock> samples;
  try {
    // 8-bit samples are unsigned: their silence is 0x80.
    samples = std::make_shared<SampleBlock>(desc.dwBufferBytes,
                                            desc.lpwfxFormat->wBitsPerSample == 8 ? 0x80 : 0);
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  auto* object = new (std::nothrow) SoundBufferObject(false);
  if (object == nullptr) return DSERR_OUTOFMEMORY;
  // Attach adds the new voice to the mixer before the caller sees the buffer.
  object->Attach(std::move(samples), *desc.lpwfxFormat, desc.dwFlags, desc.dwBufferBytes);
  *buffer = object;
  return DS_OK;
}

HRESULT DuplicateSecondarySoundBuffer(IDirectSoundBuffer* original,
                                      IDirectSoundBuffer** duplicate) {
  // Only buffers made here can be duplicated. A foreign object or the primary buffer gets
  // DSERR_INVALIDCALL.
  auto* source = dynamic_cast<SoundBufferObject*>(original);
  if (source == nullptr || source->IsPrimary()) return DSERR_INVALIDCALL;
  if (ShouldFailDirectSoundCall(DirectSoundCallDuplicate)) return DSERR_OUTOFMEMORY;
  auto* object = new (std::nothrow) SoundBufferObject(false);
  if (object == nullptr) return DSERR_OUTOFMEMORY;
  const SoundVoice& voice = source->Voice();
  // The duplicate shares the original's SampleBlock through the shared_ptr. That memory lives
  // until the last buffer sharing it is gone.
  object->Attach(voice.samples, voice.format, voice.flags, voice.sizeBytes);
  object->CopySettingsFrom(*source);
  *duplicate = object;
  return DS_OK;
}
