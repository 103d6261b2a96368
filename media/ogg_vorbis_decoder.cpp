// The Ogg Vorbis decoder: libvorbisfile reads through the decoder's StreamRecord, so a file, an
// archive entry and memory decode alike, and hands out interleaved 16-bit little-endian PCM.
#include <algorithm>
#include <cstring>

#include "media/sound_decoder.h"
#include "platform/dshow/vorbis_setup_cost.h"

namespace {

int oggVorbisOutputWordSize = 2;
int movieSoundSwitch = 0;

constexpr int kOggVorbisBlock = 4096;

size_t OggVorbisReadCallback(void* buffer, size_t size, size_t count, void* source) {
  auto* stream = static_cast<StreamRecord*>(source);
  if (stream == nullptr) return static_cast<size_t>(-1);
  return stream->ops.read(buffer, size, count, stream->handle);
}

int ReturnZero(void*) { return 0; }

long OggVorbisTellCallback(void* source) {
  auto* stream = static_cast<StreamRecord*>(source);
  if (stream == nullptr) return -1;
  return stream->ops.tell(stream->handle);
}

// The file layer is given no seek: it then reads the file front to back, link after link, as
// the walk before it did, and holds one link's set-up at a time. Given a seek, it would look for
// links by bisection, read headers the walk may never have seen, and keep every link's set-up
// at once. The file's length comes from the walk.
constexpr ov_callbacks kOggVorbisCallbacks = {OggVorbisReadCallback, nullptr, ReturnZero,
                                              OggVorbisTellCallback};

int OpenFileLayer(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  state.damaged = 0;
  state.link = 0;
  if (ov_open_callbacks(&decoder->stream, &state.file, nullptr, 0, kOggVorbisCallbacks) != 0)
    return -1;
  state.open = 1;
  return 0;
}

}  // namespace

int OpenOggVorbisDecoder(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  state.open = 0;
  long long decodeSteps = 0;
  const int walked = WalkOggVorbisLinks(&decoder->stream, &state.totalSamples, &decodeSteps);
  if (walked != 0) return walked;
  if (OpenFileLayer(decoder) != 0) return -1;
  const vorbis_info* info = ov_info(&state.file, -1);
  const int wordSize = GetOggVorbisOutputWordSize();
  if (info == nullptr || info->channels <= 0 || info->channels > 255 || info->rate <= 0) {
    CloseOggVorbisDecoder(decoder);
    return -1;
  }
  WAVEFORMATEX& format = decoder->outputFormat;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(info->channels);
  format.nSamplesPerSec = static_cast<DWORD>(info->rate);
  format.nBlockAlign = static_cast<WORD>(info->channels * wordSize);
  format.wBitsPerSample = static_cast<WORD>(wordSize * 8);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  format.cbSize = 0;
  state.wordSize = wordSize;
  decoder->outputBufferSize = kOggVorbisBlock;
  decoder->kind = kSoundDecoderOggVorbis;
  decoder->dataSize = GetOggVorbisDecoderTotalBytes(decoder);
  // A sound kept in memory is decoded whole at once, every packet the file holds; a longer one
  // streams, and spends what a second of it costs as it plays.
  if (!LongerThanDecodedSound(decoder->dataSize, format) && decodeSteps > kVorbisDecodeStepsMax) {
    CloseOggVorbisDecoder(decoder);
    return kSoundDecoderTooCostly;
  }
  return 0;
}

// A negative result (a hole or a bad link) ends the decode: what was decoded before it stays.
// The file layer is not read again after it, since reading on after some damage divides by zero
// inside the Vorbis decoder (found by fuzzing). The one hole it reports where each new link of a
// chained file begins (it hands in the page that ends that link's headers twice) is no damage: past
// it the new link is decoded from its start, by a decoder made for it.
int ReadOggVorbisDecoder(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  if (state.open != 1 || state.damaged) return -1;
  int section = 0;
  long result = 0;
  for (;;) {
    result = ov_read(&state.file, reinterpret_cast<char*>(decoder->outputBuffer), kOggVorbisBlock,
                     0, state.wordSize, state.wordSize != 1 ? 1 : 0, &section);
    if (result != OV_HOLE || state.file.current_link == state.link) break;
    state.link = state.file.current_link;
  }
  if (result < 0) state.damaged = 1;
  if (result <= 0) return -1;
  decoder->outputBytes = static_cast<std::int32_t>(result);
  return 0;
}

// A seek opens the file again and decodes forward to the sample, the road a whole decode takes:
// the file layer is given no seek, and its own PCM seek went on decoding after damage it met on
// the way, which divides by zero inside the Vorbis decoder (found by fuzzing).
int SeekOggVorbisDecoder(SoundDecoderRecord* decoder, int sample) {
  CloseOggVorbisDecoder(decoder);
  decoder->outputBytes = 0;
  decoder->outputOffset = 0;
  decoder->position = 0;
  decoder->stream.ops.seek(decoder->stream.handle, 0, 0);
  if (OpenFileLayer(decoder) != 0) return -1;
  const std::int64_t target = static_cast<std::int64_t>(sample) * decoder->outputFormat.nBlockAlign;
  while (decoder->position < target) {
    if (ReadOggVorbisDecoder(decoder) != 0) break;
    const std::int64_t wanted = target - decoder->position;
    if (wanted < decoder->outputBytes) {
      decoder->outputOffset = static_cast<std::int32_t>(wanted);
      decoder->outputBytes -= static_cast<std::int32_t>(wanted);
      decoder->position = static_cast<std::int32_t>(target);
      return 0;
    }
    decoder->position += decoder->outputBytes;
    decoder->outputBytes = 0;
  }
  return 0;
}

// The rest of the sound code counts bytes in 32 bits: a longer sound (past 2 GiB of PCM, or a
// damaged last page claiming any granule position) says the most whole samples that fit, which
// is long enough to be played as a stream.
int GetOggVorbisDecoderTotalBytes(SoundDecoderRecord* decoder) {
  const std::int64_t block = decoder->outputFormat.nBlockAlign;
  const std::int64_t samples = decoder->oggVorbis.totalSamples;
  if (samples <= 0 || block <= 0) return 0;
  const std::int64_t fitting = INT32_MAX / block;
  return static_cast<int>(std::min(samples, fitting) * block);
}

int CloseOggVorbisDecoder(SoundDecoderRecord* decoder) {
  if (decoder->oggVorbis.open == 1) {
    ov_clear(&decoder->oggVorbis.file);
    decoder->oggVorbis.open = 0;
  }
  return 0;
}

int SetOggVorbisOutputWordSize(int bytes) {
  oggVorbisOutputWordSize = bytes;
  return 0;
}

int GetOggVorbisOutputWordSize() { return oggVorbisOutputWordSize; }

int SetMovieSoundSwitch(int on) {
  movieSoundSwitch = on;
  return 0;
}

int GetMovieSoundSwitch() { return movieSoundSwitch; }
