// Loading, playing and stopping sounds: a file decoded whole into PCM and copied into the
// handle's buffers, which are played in turn so that one effect can overlap itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "files/file_table.h"
#include "media/media.h"
#include "media/sound_decoder.h"
#include "media/sound_system.h"
#include "system/host_call_table.h"
#include "system/log.h"
#include "system/tracked_memory.h"

namespace {

int soundLoadType = kLoadDecoded;

// Keeps the SoundLock for the rest of a scope.
struct SoundLockScope {
  SoundLockScope() { EnterSoundLock(); }
  ~SoundLockScope() { LeaveSoundLock(); }
  SoundLockScope(const SoundLockScope&) = delete;
  SoundLockScope& operator=(const SoundLockScope&) = delete;
};

// A file image that a load read for itself: freed when the load is done with it, unless a
// stream takes it over.
struct OwnImage {
  explicit OwnImage(void* image) : block(image) {}
  ~OwnImage() { TrackedFree(block); }
  OwnImage(const OwnImage&) = delete;
  OwnImage& operator=(const OwnImage&) = delete;
  void Free() { TrackedFree(std::exchange(block, nullptr)); }
  void* block;
};

// The added stream's handle, prefilled; -1 (the handle deleted) when it was not added.
int PrefilledStream(int added, int handle) {
  if (added != 0) {
    DeleteSoundData(handle);
    return -1;
  }
  PrefillStreamSoundBuffer(handle);
  return handle;
}

// A sound too long to decode whole is streamed from memory: the load's own image, or a copy of
// the caller's. Its decoder goes on from what judging its length `spent`.
int StreamLongSound(const void* image, int bytes, int handle, int sharedStream, OwnImage& own,
                    const WorkMeter& spent) {
  if (own.block == nullptr) {
    own.block = TrackedAlloc(bytes, __FILE__, __LINE__);
    if (own.block == nullptr) {
      LogPrintf("ストリームの読み込みに必要なメモリの確保に失敗しました");
      DeleteSoundData(handle);
      return -1;
    }
    std::memcpy(own.block, image, static_cast<std::size_t>(bytes));
  }
  return PrefilledStream(AdoptStreamSoundFileImage(std::exchange(own.block, nullptr), bytes, 0,
                                                   handle, sharedStream, spent),
                         handle);
}

// Copies the PCM into every buffer of the record.
int FillSoundBuffers(SoundRecord* record) {
  // A megabyte a lock: a lock hands out a copy of its range, which for the whole of a long sound
  // would cost its PCM once more.
  constexpr int kFillPiece = 1 << 20;
  const auto* pcm = static_cast<const std::uint8_t*>(record->pcmData);
  for (int i = 0; i < record->bufferCount; ++i) {
    SoundBufferWrapper* wrapper = &record->buffers[i];
    for (int offset = 0; offset < record->pcmSize; offset += kFillPiece) {
      const int piece = std::min(kFillPiece, record->pcmSize - offset);
      void* part1 = nullptr;
      void* part2 = nullptr;
      DWORD bytes1 = 0, bytes2 = 0;
      if (LockSoundBufferWrapper(wrapper, static_cast<DWORD>(offset), static_cast<DWORD>(piece),
                                 &part1, &bytes1, &part2, &bytes2) != 0) {
        LogPrintf("サウンドデータの転送に失敗しました_1");
        return -1;
      }
      std::memcpy(part1, pcm + offset, bytes1);
      if (part2 != nullptr) std::memcpy(part2, pcm + offset + bytes1, bytes2);
      if (UnlockSoundBufferWrapper(wrapper, part1, bytes1, part2, bytes2) != 0) {
        LogPrintf("サウンドデータの転送に失敗しました_2");
        return -1;
      }
    }
  }
  return 0;
}

// Picks the next buffer in turn and readies it; -1 as `*chosen` when PlaySoundData must return
// 0 without playing.
void PrepareNormalSoundPlay(SoundRecord* record, int fromTop, int* chosen) {
  DWORD cursor = 0;
  if (GetSoundBufferPlayCursor(&record->buffers[record->currentBuffer], &cursor) != 0) cursor = 0;
  record->currentBuffer =
      record->bufferCount > 0 ? (record->currentBuffer + 1) % record->bufferCount : 0;
  *chosen = record->currentBuffer;
  SoundBufferWrapper* wrapper = &record->buffers[record->currentBuffer];
  DWORD status = 0;
  if (!wrapper->created || GetSoundBufferStatus(wrapper, &status) != 0) return;
  if (status & DSBSTATUS_PLAYING) {
    if (fromTop == 0) {
      *chosen = -1;
      return;
    }
    StopSoundBufferWrapper(wrapper);
  }
  SetSoundBufferPosition(wrapper, fromTop ? 0 : static_cast<int>(cursor));
  int values[3] = {record->volume, record->pan, record->frequency};
  for (int i = 0; i < 3; ++i) {
    if (!record->pendingFlags[i]) continue;
    values[i] = record->pendingValues[i];
    record->pendingFlags[i] = 0;
  }
  SetSoundBufferVolume(wrapper, values[0]);
  SetSoundBufferPan(wrapper, values[1]);
  SetSoundBufferFrequency(wrapper, values[2]);
}

}  // namespace

int LoadFileToMemory(const char* path, void** data, int* bytes) {
  const FileHandle file = fileFunctionTable.open(path, 0, 1, 0);
  if (file == 0) {
    LogPrintf("右記のファイルのオープンに失敗しました：%s", path);
    return -1;
  }
  fileFunctionTable.seek(file, 0, 2);
  const std::int32_t size = fileFunctionTable.tell(file);
  fileFunctionTable.seek(file, 0, 0);
  void* block = size < 0 ? nullptr : TrackedAlloc(size, __FILE__, __LINE__);
  if (block == nullptr) {
    LogPrintf("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    fileFunctionTable.close(file);
    return -1;
  }
  const std::size_t read = fileFunctionTable.read(block, 1, static_cast<std::size_t>(size), file);
  fileFunctionTable.close(file);
  *data = block;
  *bytes = static_cast<int>(read);
  return 0;
}

SoundDecodeOutcome DecodeSoundForBuffer(SoundDecoderRecord* decoder, WAVEFORMATEX* format,
                                        void** pcm, int* bytes) {
  // The length the stream states decides before anything is decoded, so that a long sound is
  // never decoded whole.
  GetSoundDecoderFormat(decoder, format);
  if (LongerThanDecodedSound(GetSoundDecoderTotalBytes(decoder), *format))
    return SoundDecodeOutcome::kTooLong;
  if (!IsSupportedWaveFormat(format)) return SoundDecodeOutcome::kNoBufferFormat;
  if (DecodeSoundToPcm(decoder, format, pcm, bytes) != 0)
    return decoder->meter.exhausted ? SoundDecodeOutcome::kWorkSpent : SoundDecodeOutcome::kFailed;
  // A file that stated less than it holds decodes no further than the bound.
  if (LongerThanDecodedSound(*bytes, *format)) {
    TrackedFree(*pcm);
    *pcm = nullptr;
    return SoundDecodeOutcome::kTooLong;
  }
  return SoundDecodeOutcome::kDecoded;
}

namespace {

// LoadSoundDataFromFileImage; `own` holds the image when the load read it for itself.
int LoadSoundFromImage(const void* image, int bytes, int bufferCount, int sharedStream,
                       OwnImage own) {
  SoundLockScope lock;
  const int handle = AddSoundData(-1);
  if (handle == -1) return -1;
  if (soundLoadType != kLoadDecoded) {
    return PrefilledStream(
        AddStreamSoundFileImage(image, bytes, 0, handle, soundLoadType, sharedStream), handle);
  }

  MemoryStreamRecord* memory = OpenMemoryStream(image, bytes);
  SoundDecoderRecord decoder{};
  StreamRecord stream{*GetMemoryStreamOps(), reinterpret_cast<std::intptr_t>(memory)};
  if (memory == nullptr || OpenSoundDecoder(&stream, &decoder) != 0) {
    LogPrintf("音声ファイルのＰＣＭへの変換に失敗しました");
    if (memory != nullptr) CloseMemoryStream(stream.handle);
    DeleteSoundData(handle);
    return -1;
  }
  WAVEFORMATEX format{};
  void* pcm = nullptr;
  int pcmBytes = 0;
  const SoundDecodeOutcome decoded = DecodeSoundForBuffer(&decoder, &format, &pcm, &pcmBytes);
  const WorkMeter spent = decoder.meter;
  CloseSoundDecoder(&decoder);
  CloseMemoryStream(stream.handle);
  if (decoded == SoundDecodeOutcome::kTooLong)
    return StreamLongSound(image, bytes, handle, sharedStream, own, spent);
  // Decoded, the file is no longer needed: it is not held beside the buffers.
  own.Free();
  if (decoded != SoundDecodeOutcome::kDecoded) {
    // The decoder has said why its meter ran out; the load fails as an unconvertible file does.
    if (decoded == SoundDecodeOutcome::kWorkSpent)
      LogPrintf("音声ファイルのＰＣＭへの変換に失敗しました");
    else if (decoded == SoundDecodeOutcome::kNoBufferFormat)
      LogWriteText("DirectSoundBuffer の作成に失敗しました\n");
    else
      LogPrintf("音声ファイルを格納するメモリ領域の確保に失敗しました");
    DeleteSoundData(handle);
    return -1;
  }
  // A format the device refuses for a buffer would be refused for a stream's ring as well, so
  // the sound is refused here rather than handed on to fail later.
  if (CreateSoundBuffers(-1, &format, pcmBytes, kNormalSound, bufferCount, handle) != 0) {
    TrackedFree(pcm);
    DeleteSoundData(handle);
    return -1;
  }
  SoundRecord* record = GetSoundRecord(handle);
  record->frequency = static_cast<std::int32_t>(format.nSamplesPerSec);
  record->pcmReferenceCount =
      static_cast<std::int32_t*>(TrackedAlloc(sizeof(std::int32_t), __FILE__, __LINE__));
  if (record->pcmReferenceCount == nullptr) {
    LogPrintf("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    TrackedFree(pcm);
    DeleteSoundData(handle);
    return -1;
  }
  record->format = format;
  record->pcmSize = pcmBytes;
  record->pcmData = pcm;
  *record->pcmReferenceCount = 1;
  if (FillSoundBuffers(record) != 0) {
    DeleteSoundData(handle);
    return -1;
  }
  return handle;
}

}  // namespace

int LoadSoundDataFile(const char* path, int bufferCount, int sharedStream) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundLockScope lock;
  if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
  if (soundLoadType != kLoadDecoded) {
    const int handle = AddSoundData(-1);
    if (handle == -1) return -1;
    if (AddStreamSoundFile(path, 0, handle, soundLoadType, sharedStream) != 0) {
      DeleteSoundData(handle);
      return -1;
    }
    PrefillStreamSoundBuffer(handle);
    return handle;
  }
  void* image = nullptr;
  int bytes = 0;
  if (LoadFileToMemory(path, &image, &bytes) != 0) {
    LogPrintf("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  // A long sound's stream keeps the image itself rather than a copy of it.
  const int handle = LoadSoundFromImage(image, bytes, bufferCount, -1, OwnImage(image));
  if (handle == -1) LogPrintf("右記の音声ファイルのロードに失敗しました_2：%s", path);
  return handle;
}

int LoadSoundDataFromFileImage(const void* image, int bytes, int bufferCount, int sharedStream) {
  if (GetDirectSoundObject() == nullptr || bufferCount > kMaxSoundBuffers) return -1;
  return LoadSoundFromImage(image, bytes, bufferCount, sharedStream, OwnImage(nullptr));
}

int PlaySoundData(int sound, int playType, int fromTop) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundRecord* record = GetSoundRecord(sound);
  if (record == nullptr) return -1;
  if (record->kind == kStreamSound) return PlayStreamSoundBuffer(sound, playType, fromTop);
  int chosen = 0;
  PrepareNormalSoundPlay(record, fromTop, &chosen);
  if (chosen < 0) return 0;
  if (PlaySoundBufferWrapper(&record->buffers[chosen], playType == SoundPlayLoop) != 0) return -1;
  if (playType == SoundPlayWait) {
    while (hostCallTable.pumpWindowMessages() == 0 && IsSoundDataPlaying(sound) == 1) Sleep(1);
  }
  return 0;
}

int StopSoundData(int sound) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundRecord* record = GetSoundRecord(sound);
  if (record == nullptr) return -1;
  if (record->kind == kStreamSound) return StopStreamSoundBuffer(sound);
  for (int i = 0; i < record->bufferCount; ++i) {
    DWORD status = 0;
    if (GetSoundBufferStatus(&record->buffers[i], &status) != 0) return -1;
    if (status & DSBSTATUS_PLAYING) StopSoundBufferWrapper(&record->buffers[i]);
  }
  return 0;
}

int SetSoundDataVolume(int volume, int sound) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundRecord* record = GetSoundRecord(sound);
  if (record == nullptr) return -1;
  if (volume > 255) volume = 255;
  int value = DSBVOLUME_MIN;
  if (volume > 0) {
    value = static_cast<int>(std::trunc(1000.0 * std::log10(volume / 255.0)));
    if (value < DSBVOLUME_MIN) value = DSBVOLUME_MIN;
  }
  for (int i = 0; i < record->bufferCount; ++i) SetSoundBufferVolume(&record->buffers[i], value);
  record->volume = value;
  return 0;
}

int IsSoundDataPlaying(int sound) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundRecord* record = GetSoundRecord(sound);
  if (record == nullptr) return -1;
  if (record->kind == kStreamSound) return IsStreamSoundPlaying(sound);
  for (int i = 0; i < record->bufferCount; ++i) {
    DWORD status = 0;
    if (GetSoundBufferStatus(&record->buffers[i], &status) == 0 && (status & DSBSTATUS_PLAYING))
      return 1;
  }
  return 0;
}

int GetSoundDataPlayTime(int sound) {
  if (GetDirectSoundObject() == nullptr) return -1;
  SoundRecord* record = GetSoundRecord(sound);
  if (record == nullptr) return -1;
  if (record->kind == kStreamSound) return GetStreamSoundPlayTime(sound);
  DWORD cursor = 0;
  if (GetSoundBufferPlayCursor(&record->buffers[record->currentBuffer], &cursor) != 0) return -1;
  const int samples =
      record->format.nBlockAlign == 0 ? 0 : static_cast<int>(cursor / record->format.nBlockAlign);
  return SamplesToMilliseconds(samples, static_cast<int>(record->format.nSamplesPerSec));
}

int SetSoundLoadType(int type) {
  if (type < 0 || type > 3) return -1;
  soundLoadType = type == 1 ? kLoadDecoded : type;
  return 0;
}

int GetSoundLoadType() { return soundLoadType; }
