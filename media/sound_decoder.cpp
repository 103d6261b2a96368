// The sound decoder frame: open in the fixed order of decoders, read through the output block,
// seek, total, close, whole decodes, and the two helpers that build and read whole images. The
// opening, each refill and each seek are spans of work charged to the decoder's meter.
#include "media/sound_decoder.h"

#include <algorithm>
#include <cstring>

#include "system/little_endian.h"
#include "system/log.h"
#include "system/tracked_memory.h"

namespace {

// Process-wide bits that make OpenSoundDecoder skip candidates: a candidate is passed over when
// its skipBit is set here, for every decoder opened after SetSoundDecoderDisableMask changes it.
int soundDecoderDisableMask = 0;

// A whole decode that grows its block as PCM arrives, so that a damaged header claiming a huge
// length costs no more memory than the data really decodes to.
constexpr std::int32_t kFirstDecodeBlock = 1 << 20;

// Each kind's reader fills outputBuffer and sets outputBytes, returning 0; any other result ends
// the decode in ReadSoundDecoder unless it is kRefillNothingYet. A kind not listed here refills
// nothing and returns -1.
int RefillByKind(SoundDecoderRecord* decoder) {
  switch (decoder->kind) {
    case kSoundDecoderWavePcm: return ReadWavePcmBlock(decoder);
    case kSoundDecoderAcm: return ReadAcmBlock(decoder);
    case kSoundDecoderOggVorbis: return ReadOggVorbisDecoder(decoder);
    case kSoundDecoderMemoryPcm: return ReadMemoryPcmBlock(decoder);
    case kSoundDecoderGraphPcm: return ReadGraphPcmBlock(decoder);
    default: return -1;
  }
}

// A refill is a span of work, charged with the samples it made; once the meter has run out the
// decoder has ended, and what the refill that ran it out made is not given out.
int Refill(SoundDecoderRecord* decoder) {
  // Once the meter is spent, no more decoding work is done at all, so the decoder stays at its
  // end.
  if (decoder->meter.exhausted) return -1;
  const WorkSpan span;
  const int result = RefillByKind(decoder);
  // Only a successful refill is charged with samples; a failed one still charges its time, with
  // zero units.
  const std::int64_t units = result == 0 ? SoundDecoderUnits(decoder, decoder->outputBytes) : 0;
  if (ChargeSoundDecoderWork(decoder, span.Spent(), units)) return result;
  // The block made by the refill that spent the meter is dropped, and the -1 makes
  // ReadSoundDecoder mark the end.
  decoder->outputBytes = 0;
  return -1;
}

// WavePcm keeps no state of its own to release. The memory block is set to null after it is freed
// so that no later use sees the freed pointer.
void ReleaseKindState(SoundDecoderRecord* decoder) {
  switch (decoder->kind) {
    case kSoundDecoderAcm: ReleaseAcmDecoder(decoder); break;
    case kSoundDecoderOggVorbis: CloseOggVorbisDecoder(decoder); break;
    case kSoundDecoderMemoryPcm:
      TrackedFree(decoder->memoryPcm.data);
      decoder->memoryPcm.data = nullptr;
      break;
    case kSoundDecoderGraphPcm: CloseGraphPcmDecoder(decoder); break;
    default: break;
  }
}

}  // namespace

const char kSoundWorkSpentLine[] =
    "音声のデコードに掛かったＣＰＵ時間が上限を超えたので、そこで音声を終わります";

// Returns whether the meter still has allowance after the charge; spentBefore makes the log line
// appear only at the charge that first spends it, not at every later refused charge.
bool ChargeSoundDecoderWork(SoundDecoderRecord* decoder, std::int64_t spentNs, std::int64_t units) {
  const bool spentBefore = decoder->meter.exhausted;
  if (ChargeWork(&decoder->meter, spentNs, units)) return true;
  if (!spentBefore) LogPrintf("%s", kSoundWorkSpentLine);
  return false;
}

// Units are single channel samples: bytes over (nBlockAlign / nChannels). For stereo 16-bit,
// nBlockAlign 4 gives 2 bytes each, so 4096 bytes are 2048 units; a format with no channels
// divides by 1.
std::int64_t SoundDecoderUnits(const SoundDecoderRecord* decoder, std::int64_t bytes) {
  const WAVEFORMATEX& format = decoder->outputFormat;
  const std::int64_t sampleBytes =
      format.nChannels > 0 ? format.nBlockAlign / format.nChannels : std::int64_t{0};
  return bytes / std::max<std::int64_t>(sampleBytes, 1);
}

// The record is reset and takes a copy of the caller's meter, so an already spent meter refuses
// the open before any candidate runs.
int OpenSoundDecoder(const StreamRecord* stream, SoundDecoderRecord* decoder,
                     const WorkMeter& spent) {
  *decoder = SoundDecoderRecord{};
  decoder->meter = spent;
  if (decoder->meter.exhausted) return -1;
  // Every decoder tried is charged: a file that costs one of them its allowance before it is
  // refused is refused.
  const WorkSpan span;
  decoder->movieSound = GetMovieSoundSwitch();
  // The stream is copied into the record; the candidates and the later reads and seeks use this
  // copy.
  decoder->stream = *stream;
  decoder->standbyTarget = 0;
  StreamOps& ops = decoder->stream.ops;
  const std::intptr_t handle = decoder->stream.handle;
  ops.seek(handle, 0, 0);

  struct Candidate {
    int skipBit;
    int (*open)(SoundDecoderRecord*);
    bool rewindAfterRefusal;
  };
  // Candidates run in this order and the first that returns 0 is kept. Only the first three rewind
  // the stream after refusing, so the last two start wherever the candidate before them left it.
  const Candidate candidates[] = {
      {kSoundDecoderSkipWavePcm, OpenWavePcmDecoder, true},
      {kSoundDecoderSkipWaveAcm, OpenWaveAcmDecoder, true},
      {kSoundDecoderSkipOggVorbis, OpenOggVorbisDecoder, true},
      {kSoundDecoderSkipMp3Acm, OpenMp3AcmDecoder, false},
      {kSoundDecoderSkipDirectShow, OpenDirectShowAudioDecoder, false},
  };
  bool accepted = false;
  for (const Candidate& candidate : candidates) {
    if (soundDecoderDisableMask & candidate.skipBit) continue;
    const int opened = candidate.open(decoder);
    if (opened == 0) {
      accepted = true;
      break;
    }
    // A file judged too costly by one decoder is handed to no later one, and the open fails.
    if (opened == kSoundDecoderTooCostly) break;
    if (candidate.rewindAfterRefusal) ops.seek(handle, 0, 0);
  }
  if (!accepted) return -1;

  // The buffer size is the one the accepted decoder set as it opened (4096 for Ogg Vorbis).
  decoder->outputBuffer =
      static_cast<std::uint8_t*>(TrackedAlloc(decoder->outputBufferSize, __FILE__, __LINE__));
  // The whole opening, every candidate tried, is one span charged with no units; if it spends the
  // meter, the decoder already opened is released.
  if (decoder->outputBuffer == nullptr || !ChargeSoundDecoderWork(decoder, span.Spent(), 0)) {
    TrackedFree(decoder->outputBuffer);
    decoder->outputBuffer = nullptr;
    ReleaseKindState(decoder);
    return -1;
  }
  decoder->outputBytes = 0;
  decoder->outputOffset = 0;
  decoder->position = 0;
  decoder->endReached = 0;
  decoder->opened = 1;
  return 0;
}

// Copies from the output block, refilling it whenever it is empty, and may return fewer bytes than
// asked. kRefillNothingYet returns what was delivered without ending; any other failure, or a
// refill of nothing, sets endReached, after which reads return 0 until a seek clears it.
int ReadSoundDecoder(SoundDecoderRecord* decoder, void* buffer, int bytes) {
  if (!decoder->opened) return -1;
  if (decoder->endReached || bytes <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  int delivered = 0;
  for (;;) {
    if (decoder->outputBytes == 0) {
      decoder->outputOffset = 0;
      const int refilled = Refill(decoder);
      if (refilled == kRefillNothingYet) return delivered;
      if (refilled != 0 || decoder->outputBytes <= 0) {
        decoder->outputBytes = 0;
        decoder->endReached = 1;
        return delivered;
      }
    }
    // With 10000 bytes asked and 4096 in the block, this takes 4096, refills, takes 4096, refills
    // and takes the last 1808.
    const int take = std::min(bytes - delivered, decoder->outputBytes);
    std::memcpy(out + delivered, decoder->outputBuffer + decoder->outputOffset,
                static_cast<std::size_t>(take));
    decoder->outputOffset += take;
    decoder->outputBytes -= take;
    decoder->position += take;
    delivered += take;
    if (delivered == bytes) return delivered;
  }
}

// Hands out the next outputBufferSize bytes of the PCM kept in memory, or fewer at its end; -1
// once readPosition has reached size.
int ReadMemoryPcmBlock(SoundDecoderRecord* decoder) {
  MemoryPcmDecoderState& memory = decoder->memoryPcm;
  const std::int32_t left = memory.size - memory.readPosition;
  if (left <= 0) return -1;
  const std::int32_t bytes = std::min(decoder->outputBufferSize, left);
  std::memcpy(decoder->outputBuffer, memory.data + memory.readPosition,
              static_cast<std::size_t>(bytes));
  memory.readPosition += bytes;
  decoder->outputBytes = bytes;
  return 0;
}

int SeekSoundDecoder(SoundDecoderRecord* decoder, int sample) {
  if (!decoder->opened) return -1;
  // A decoder whose meter has run out stays at its end, wherever it is asked to go.
  if (decoder->meter.exhausted) {
    decoder->outputBytes = 0;
    decoder->endReached = 1;
    return -1;
  }
  // The sample becomes a byte position clamped to 32 bits; a negative sample means 0.
  const std::int64_t wanted =
      static_cast<std::int64_t>(std::max(sample, 0)) * decoder->outputFormat.nBlockAlign;
  const std::int32_t target = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, INT32_MAX));
  const std::int64_t distance = static_cast<std::int64_t>(target) - decoder->position;
  // A seek of fewer than 16 bytes (under four frames of stereo 16-bit, say sample 100 to 103 is 12
  // bytes) does nothing and leaves endReached as it was.
  if (distance > -16 && distance < 16) return 0;
  const WorkSpan span;
  switch (decoder->kind) {
    case kSoundDecoderWavePcm: {
      // Past the data the position stops at its end, and the stream is placed at the same distance
      // past dataStart.
      const std::int32_t clamped = std::min(target, decoder->dataSize);
      decoder->stream.ops.seek(decoder->stream.handle, decoder->dataStart + clamped, 0);
      decoder->position = clamped;
      decoder->outputBytes = 0;
      decoder->outputOffset = 0;
      break;
    }
    case kSoundDecoderAcm: SeekAcmDecoder(decoder, target); break;
    // Ogg Vorbis is given the sample itself, and sets the position from it.
    case kSoundDecoderOggVorbis: SeekOggVorbisDecoder(decoder, sample); break;
    case kSoundDecoderMemoryPcm: {
      const std::int32_t clamped = std::min(target, decoder->memoryPcm.size);
      decoder->memoryPcm.readPosition = clamped;
      decoder->position = clamped;
      decoder->outputBytes = 0;
      decoder->outputOffset = 0;
      break;
    }
    case kSoundDecoderGraphPcm: SeekGraphPcmDecoder(decoder, target); break;
    default: break;
  }
  // The seek's own time is charged; a seek that spends the meter ends the decoder.
  if (!ChargeSoundDecoderWork(decoder, span.Spent(), 0)) {
    decoder->outputBytes = 0;
    decoder->endReached = 1;
    return -1;
  }
  // A decoder that had reached its end can be read again after a seek.
  decoder->endReached = 0;
  return 0;
}

int GetSoundDecoderFormat(const SoundDecoderRecord* decoder, WAVEFORMATEX* format) {
  *format = decoder->outputFormat;
  return 0;
}

int GetSoundDecoderTotalBytes(SoundDecoderRecord* decoder) {
  switch (decoder->kind) {
    case kSoundDecoderWavePcm: return decoder->dataSize;
    case kSoundDecoderAcm: return GetAcmDecoderTotalBytes(decoder);
    case kSoundDecoderOggVorbis: return GetOggVorbisDecoderTotalBytes(decoder);
    case kSoundDecoderMemoryPcm: return decoder->memoryPcm.size;
    case kSoundDecoderGraphPcm: return decoder->graphPcm.totalBytes;
    default: return 0;
  }
}

// Frees the output block and the kind's state; a record that is not open returns -1 and frees
// nothing.
int CloseSoundDecoder(SoundDecoderRecord* decoder) {
  if (!decoder->opened) return -1;
  TrackedFree(decoder->outputBuffer);
  decoder->outputBuffer = nullptr;
  ReleaseKindState(decoder);
  decoder->opened = 0;
  return 0;
}

// For 44100 Hz stereo 16-bit, 44100 × 4 = 176400 bytes a second.
std::int64_t PcmBytesPerSecond(const WAVEFORMATEX& format) {
  return static_cast<std::int64_t>(format.nSamplesPerSec) * format.nBlockAlign;
}

// One second more than kLongestDecodedSeconds, but never above kLargestDecodedPcmBytes.
std::int64_t DecodedPcmBound(const WAVEFORMATEX& format) {
  return std::min(
      (static_cast<std::int64_t>(kLongestDecodedSeconds) + 1) * PcmBytesPerSecond(format),
      kLargestDecodedPcmBytes);
}

// Whole seconds are compared, so a sound just under a second past the limit does not count as
// longer; a format with no bytes a second never does.
bool LongerThanDecodedSound(std::int64_t pcmBytes, const WAVEFORMATEX& format) {
  const std::int64_t second = PcmBytesPerSecond(format);
  return second != 0 && (pcmBytes / second > static_cast<std::int64_t>(kLongestDecodedSeconds) ||
                         pcmBytes >= kLargestDecodedPcmBytes);
}

int DecodeSoundToPcm(SoundDecoderRecord* decoder, WAVEFORMATEX* format, void** pcm, int* bytes) {
  const int total = GetSoundDecoderTotalBytes(decoder);
  const std::int64_t bound =
      std::min<std::int64_t>(DecodedPcmBound(decoder->outputFormat), INT32_MAX);
  // Without a positive stated length, or with a spent meter, nothing is decoded.
  if (!decoder->opened || decoder->meter.exhausted || total <= 0 || bound <= 0) return -1;
  const int stated = static_cast<int>(std::min<std::int64_t>(total, bound));
  std::uint8_t* block = nullptr;
  int decoded = 0;
  if (decoder->kind == kSoundDecoderWavePcm) {
    block = static_cast<std::uint8_t*>(TrackedAlloc(stated, __FILE__, __LINE__));
    if (block == nullptr) return -1;
    // The seek may do nothing when the position is already within 16 bytes of 0, so the stream is
    // placed at the data's start again before it is read.
    SeekSoundDecoder(decoder, 0);
    const WorkSpan span;
    decoder->stream.ops.seek(decoder->stream.handle, decoder->dataStart, 0);
    decoded = static_cast<int>(decoder->stream.ops.read(block, 1, static_cast<std::size_t>(stated),
                                                        decoder->stream.handle));
    // The read may return less than stated; decoded is the length actually read.
    ChargeSoundDecoderWork(decoder, span.Spent(), SoundDecoderUnits(decoder, decoded));
  } else {
    // The block grows as PCM arrives, up to the stated length; past it only while the data goes
    // on, and never past the bound: a file that states less than it holds stops there, and its
    // caller counts it as too long to keep in memory.
    int capacity = std::min(stated, kFirstDecodeBlock);
    block = static_cast<std::uint8_t*>(TrackedAlloc(capacity, __FILE__, __LINE__));
    if (block == nullptr) return -1;
    SeekSoundDecoder(decoder, 0);
    std::uint8_t next = 0;
    for (;;) {
      const int got = ReadSoundDecoder(decoder, block + decoded, capacity - decoded);
      if (got <= 0) break;
      decoded += got;
      if (decoded < capacity) continue;
      if (capacity == bound) break;
      const bool more = capacity < stated || ReadSoundDecoder(decoder, &next, 1) == 1;
      if (!more) break;
      // With 3 MiB stated, the block grows from 1 MiB to 2 MiB, then 3 MiB; if the probe then gets
      // a byte, it grows to the smaller of 6 MiB and the bound.
      const std::int64_t goal = capacity < stated ? stated : bound;
      const int grown =
          static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(capacity) * 2, goal));
      auto* larger = static_cast<std::uint8_t*>(TrackedRealloc(block, grown, __FILE__, __LINE__));
      // On a failed growth the old block is freed and the decode fails, whatever it had made.
      if (larger == nullptr) {
        TrackedFree(block);
        return -1;
      }
      block = larger;
      if (capacity >= stated) block[decoded++] = next;
      capacity = grown;
    }
  }
  // A decode that ran its meter out is refused, whatever it made before.
  if (decoded <= 0 || decoder->meter.exhausted) {
    TrackedFree(block);
    return -1;
  }
  *format = decoder->outputFormat;
  *pcm = block;
  *bytes = decoded;
  return 0;
}

int SetSoundDecoderDisableMask(int mask) {
  soundDecoderDisableMask = mask;
  return 0;
}

int GetSoundDecoderDisableMask() { return soundDecoderDisableMask; }

int BuildWaveFileImage(void** image, int* bytes, const void* format, int formatBytes,
                       const void* data, int dataBytes) {
  // 28 bytes of headers: "RIFF", its size and "WAVE" (12), the fmt chunk's name and size (8), and
  // the data chunk's name and size (8).
  const std::int64_t total = static_cast<std::int64_t>(formatBytes) + dataBytes + 28;
  auto* block = formatBytes < 0 || dataBytes < 0 || total > INT32_MAX
                    ? nullptr
                    : static_cast<std::uint8_t*>(TrackedAlloc(total, __FILE__, __LINE__));
  if (block == nullptr) {
    LogWriteText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  std::uint8_t* p = block;
  std::memcpy(p, "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes.
  WriteLittle32(p + 4, static_cast<std::uint32_t>(total - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  WriteLittle32(p + 16, static_cast<std::uint32_t>(formatBytes));
  if (formatBytes > 0) std::memcpy(p + 20, format, static_cast<std::size_t>(formatBytes));
  p += 20 + formatBytes;
  std::memcpy(p, "data", 4);
  WriteLittle32(p + 4, static_cast<std::uint32_t>(dataBytes));
  if (dataBytes > 0) std::memcpy(p + 8, data, static_cast<std::size_t>(dataBytes));
  *image = block;
  *bytes = static_cast<int>(total);
  return 0;
}

int ReadWholeStream(const StreamRecord* stream, void** data, int* bytes) {
  const StreamOps& ops = stream->ops;
  // The size is found by seeking to the end and telling, then the stream is put back at its start.
  ops.seek(stream->handle, 0, 2);
  const std::int32_t size = ops.tell(stream->handle);
  ops.seek(stream->handle, 0, 0);
  void* block = size < 0 ? nullptr : TrackedAlloc(size, __FILE__, __LINE__);
  if (block == nullptr) {
    LogPrintf("ストリームの読み込みに必要なメモリの確保に失敗しました");
    return -1;
  }
  // A short read is not an error: bytes reports what was read, which may be less than the block
  // holds.
  const std::size_t read = ops.read(block, 1, static_cast<std::size_t>(size), stream->handle);
  *data = block;
  *bytes = static_cast<int>(read);
  return 0;
}
