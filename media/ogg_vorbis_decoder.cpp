// The Ogg Vorbis decoder: libvorbisfile reads the decoder's StreamRecord, through the view of the
// pages the walk over it found, so a file, an archive entry and memory decode alike, and hands out
// interleaved 16-bit little-endian PCM.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "media/ogg_page_view.h"
#include "media/sound_decoder.h"
#include "platform/costs/vorbis_setup_cost.h"

namespace {

int oggVorbisOutputWordSize = 2;
int movieSoundSwitch = 0;

constexpr int kOggVorbisBlock = 4096;

// The file layer reads the pages the walk found, through their view: it looks for links and for
// the sample a seek asks for by bisection, and lands only on pages the walk read and judged.
size_t OggVorbisReadCallback(void* buffer, size_t size, size_t count, void* source) {
  auto* view = static_cast<OggPageView*>(source);
  if (view == nullptr) return static_cast<size_t>(-1);
  if (size == 0 || count > SIZE_MAX / size) return 0;
  const std::size_t read = ReadOggPageView(view, buffer, size * count);
  // A view that reads nothing more is an error to the file layer, which takes a read of nothing
  // for one only with errno set: for the end of the file it would look back for a page for ever.
  if (read == 0 && OggPageViewSpent(view)) errno = EIO;
  return read / size;
}

int OggVorbisSeekCallback(void* source, ogg_int64_t offset, int origin) {
  auto* view = static_cast<OggPageView*>(source);
  if (view == nullptr) return -1;
  return SeekOggPageView(view, offset, origin);
}

int ReturnZero(void*) { return 0; }

long OggVorbisTellCallback(void* source) {
  auto* view = static_cast<OggPageView*>(source);
  if (view == nullptr) return -1;
  return static_cast<long>(TellOggPageView(view));
}

constexpr ov_callbacks kOggVorbisCallbacks = {OggVorbisReadCallback, OggVorbisSeekCallback,
                                              ReturnZero, OggVorbisTellCallback};

// With a seek, the file layer keeps every link's headers, and the codebook tables of each link it
// has decoded, for as long as it is open: the walk counted them all together.
int OpenFileLayer(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  state.damaged = 0;
  SeekOggPageView(state.view, 0, 0);
  if (ov_open_callbacks(state.view, &state.file, nullptr, 0, kOggVorbisCallbacks) != 0) return -1;
  state.open = 1;
  // The file layer leaves a chained file's first link half set up when it opens it (it has read
  // the other links' headers since): a first link whose sound fits one page would play nothing.
  // A seek to the first sample sets the link up afresh.
  if (ov_streams(&state.file) > 1 &&
      (ov_pcm_seek(&state.file, 0) != 0 || ov_pcm_tell(&state.file) != 0))
    state.damaged = 1;
  return 0;
}

void CloseFileLayer(OggVorbisDecoderState& state) {
  if (state.open != 1) return;
  ov_clear(&state.file);
  state.open = 0;
}

}  // namespace

int OpenOggVorbisDecoder(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  state.open = 0;
  state.view = CreateOggPageView(&decoder->stream);
  if (state.view == nullptr) return -1;
  long long decodeSteps = 0;
  const int walked =
      WalkOggVorbisLinks(&decoder->stream, &state.totalSamples, state.view, &decodeSteps);
  if (walked != 0 || OpenFileLayer(decoder) != 0) {
    CloseOggVorbisDecoder(decoder);
    return walked != 0 ? walked : -1;
  }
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
// The file layer is not read again after it, since reading on after a decoder it could not set up
// divides by zero inside the Vorbis decoder (found by fuzzing). With a seek the file layer sets up
// each link's decoder from the headers it read when it opened, so a new link begins with no hole.
int ReadOggVorbisDecoder(SoundDecoderRecord* decoder) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  if (state.open != 1 || state.damaged) return -1;
  int section = 0;
  const long result =
      ov_read(&state.file, reinterpret_cast<char*>(decoder->outputBuffer), kOggVorbisBlock, 0,
              state.wordSize, state.wordSize != 1 ? 1 : 0, &section);
  if (result < 0) state.damaged = 1;
  if (result <= 0) return -1;
  decoder->outputBytes = static_cast<std::int32_t>(result);
  return 0;
}

// The file layer finds the page before the sample by bisection and decodes from there. After
// damage it is opened again first, as it was when the decoder opened, so that nothing it kept from
// the damage is used again. A seek that does not land on the sample (past the end, or damage on
// the way) ends the decode, as damage does.
int SeekOggVorbisDecoder(SoundDecoderRecord* decoder, int sample) {
  OggVorbisDecoderState& state = decoder->oggVorbis;
  const int target = std::max(sample, 0);
  decoder->outputBytes = 0;
  decoder->outputOffset = 0;
  decoder->position = static_cast<std::int32_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(target) * decoder->outputFormat.nBlockAlign, INT32_MAX));
  if (state.view == nullptr) return -1;
  if (state.open != 1 || state.damaged) {
    CloseFileLayer(state);
    if (OpenFileLayer(decoder) != 0) return -1;
    // A chained file whose first link the file layer could not set up afresh as it opened: its
    // decoder is half made, and a seek decodes with it (it divided by zero inside the Vorbis
    // decoder, found by fuzzing). The decode stays ended.
    if (state.damaged) return 0;
  }
  // A decoder the file layer could not set up on the way stays in its half-made state.
  const int result = ov_pcm_seek(&state.file, static_cast<ogg_int64_t>(target));
  if (result != 0 || state.file.ready_state == STREAMSET || ov_pcm_tell(&state.file) != target)
    state.damaged = 1;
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
  OggVorbisDecoderState& state = decoder->oggVorbis;
  CloseFileLayer(state);
  CloseOggPageView(state.view);
  state.view = nullptr;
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
