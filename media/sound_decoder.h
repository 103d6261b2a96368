// The sound decoder: reads a source through a StreamRecord and hands out PCM in the format it
// announces. OpenSoundDecoder tries WAV PCM, WAV through the compression manager, Ogg Vorbis,
// MP3 through the compression manager and DirectShow, in that order.
#pragma once

#include <cstdint>

#include <vorbis/vorbisfile.h>

#include "files/file_table.h"
#include "platform/acm/acm.h"
#include "platform/costs/work_meter.h"
#include "platform/winmm/wave_format.h"

enum SoundDecoderKind : std::int32_t {
  kSoundDecoderWavePcm = 0,
  kSoundDecoderAcm = 1,
  kSoundDecoderOggVorbis = 2,
  kSoundDecoderMemoryPcm = 3,
  kSoundDecoderGraphPcm = 4,  // PCM taken from a running filter graph as it decodes
};

// A sound longer than this many whole seconds (its PCM bytes / its PCM bytes a second, the
// remainder dropped), or whose PCM holds kLargestDecodedPcmBytes or more, is played as a stream
// and is never decoded whole into memory.
constexpr unsigned kLongestDecodedSeconds = 180;
// What 181 seconds of 48 kHz 16-bit stereo hold: a sound of that many bytes a second or fewer is
// kept or streamed by its length alone, and one of more is never kept as large as it.
constexpr std::int64_t kLargestDecodedPcmBytes = (kLongestDecodedSeconds + 1) * 48000LL * 4;
// The bytes a second of PCM in `format`, from its rate and block: what is played, whatever a
// file's header states as its average.
std::int64_t PcmBytesPerSecond(const WAVEFORMATEX& format);
// The most PCM bytes a whole decode in `format` holds: one second past the longest decoded sound,
// or kLargestDecodedPcmBytes when that is less, so that a decode that reaches it counts as longer.
// 0 for a format without bytes per second.
std::int64_t DecodedPcmBound(const WAVEFORMATEX& format);
// Whether `pcmBytes` in `format` are more than a sound kept in memory may hold: longer than
// kLongestDecodedSeconds whole seconds, or kLargestDecodedPcmBytes or more.
bool LongerThanDecodedSound(std::int64_t pcmBytes, const WAVEFORMATEX& format);

// A decoder's refusal of a file it knows for its own whose headers would make its library spend
// past the bounds (platform/costs/vorbis_setup_cost.h): no other decoder is tried after it, since
// each would read the same bytes without its checks.
constexpr int kSoundDecoderTooCostly = -2;

// SoundDecoderDisableMask bits: each skips one decoder.
constexpr int kSoundDecoderSkipWavePcm = 0x01;
constexpr int kSoundDecoderSkipWaveAcm = 0x02;
constexpr int kSoundDecoderSkipOggVorbis = 0x04;
constexpr int kSoundDecoderSkipMp3Acm = 0x08;
constexpr int kSoundDecoderSkipDirectShow = 0x10;

struct OggPageView;

struct OggVorbisDecoderState {
  std::int32_t open;  // 1 while `file` is open
  OggVorbis_File file;
  std::int32_t wordSize;
  // 1 after the file layer reported damage, or a seek that did not land: it is read no further
  // until a seek opens it again.
  std::int32_t damaged;
  std::int64_t totalSamples;  // counted over every link when the file was first opened
  OggPageView* view;          // the pages the file layer reads (media/ogg_page_view.h)
};

// A compressed WAV or MP3 file converted by the compression manager. The whole source sits in
// memory (where a memory stream already holds it, in place); a standby conversion stream waits at
// the start for backward seeks.
struct AcmDecoderState {
  std::uint8_t* sourceFormat;      // WAVEFORMATEX followed by its extra bytes (tracked)
  HACMSTREAM streams[2];           // [0] in use, [1] standby
  const std::uint8_t* sourceData;  // in ownedSource, or in the memory stream read from
  std::uint8_t* ownedSource;       // tracked; null while the source lies in a memory stream
  std::int32_t sourceSize;
  std::int32_t sourcePosition;
  std::int32_t totalSamples;  // -1 when not counted
  std::int32_t standbySourcePosition;
  std::int32_t standbyConverted;
  std::uint8_t* standbyOutput;  // tracked, outputBufferSize bytes
  std::int32_t step;            // source bytes per conversion: whole blocks, at least 2048
};

struct MpegFrameHeader {
  std::int32_t layerIndex;  // 0 Layer I, 1 Layer II, 2 Layer III
  std::int32_t lowSamplingRate;
  std::int32_t bitrateIndex;
  std::int32_t sampleRateIndex;
  std::int32_t padding;
  std::int32_t channels;
  std::int32_t sampleRate;
  std::int32_t bitrate;  // kbit/s; 0 for free format
  std::int32_t frameLength;
  std::int32_t samplesPerFrame;
};

// 0, -1 for reserved values, -2 without a frame sync.
int ParseMpegFrameHeader(const std::uint8_t* bytes, MpegFrameHeader* header);

// The eight compression manager calls, looked up by name when the sound system starts.
struct AcmFunctionTable {
  decltype(&acmFormatSuggest) formatSuggest;
  decltype(&acmStreamOpen) streamOpen;
  decltype(&acmStreamClose) streamClose;
  decltype(&acmMetrics) metrics;
  decltype(&acmStreamPrepareHeader) streamPrepareHeader;
  decltype(&acmStreamConvert) streamConvert;
  decltype(&acmStreamUnprepareHeader) streamUnprepareHeader;
  decltype(&acmStreamSize) streamSize;
};
// Null while msacm32.dll or any of the eight is missing: the compressed decoders then refuse.
const AcmFunctionTable* GetAcmFunctions();

struct MemoryPcmDecoderState {
  std::uint8_t* data;
  std::int32_t capacity;
  std::int32_t size;
  std::int32_t readPosition;
};

// A sound too long to collect whole: its graph runs while the decoder is open and is held back
// when nobody reads.
struct GraphPcmStream;
struct GraphPcmDecoderState {
  GraphPcmStream* graph;
  std::int32_t totalBytes;  // from the stream's duration; never less than the bound
};

struct SoundDecoderRecord {
  std::int32_t opened;
  std::int32_t endReached;
  std::int32_t kind;
  StreamRecord stream;
  std::int32_t formatPosition;
  std::int32_t formatSize;
  std::int32_t dataStart;
  std::int32_t dataSize;
  WAVEFORMATEX outputFormat;
  AcmDecoderState acm;
  OggVorbisDecoderState oggVorbis;
  MemoryPcmDecoderState memoryPcm;
  GraphPcmDecoderState graphPcm;
  std::uint8_t* outputBuffer;
  std::int32_t outputBufferSize;
  std::int32_t outputBytes;
  std::int32_t outputOffset;
  std::int32_t position;
  std::int32_t standbyTarget;
  std::int32_t movieSound;
  // The CPU that opening, refilling and seeking have cost the threads doing them (a running
  // graph's too), against kSoundWorkBudget for the samples of each channel made. Once past it the
  // decoder gives nothing more and seeks nowhere, as at the end of its data.
  WorkMeter meter;
};

// The line written once when a decoder's meter runs out (LogPrintf adds its end).
extern const char kSoundWorkSpentLine[];
// Charges `spentNs` of a thread's CPU and `units` samples of each channel made to the decoder's
// meter: false once it has run out (the line is written as it does).
bool ChargeSoundDecoderWork(SoundDecoderRecord* decoder, std::int64_t spentNs, std::int64_t units);
// The samples of each channel that `bytes` of the decoder's PCM hold.
std::int64_t SoundDecoderUnits(const SoundDecoderRecord* decoder, std::int64_t bytes);

// `spent` is what earlier decoders of the same sound spent (a load that opened it to judge its
// length before streaming it): the new decoder's meter goes on from it, so that one sound has one
// allowance however many times it is opened.
int OpenSoundDecoder(const StreamRecord* stream, SoundDecoderRecord* decoder,
                     const WorkMeter& spent = WorkMeter{});
// Bytes delivered (0 at the end), or -1 when the decoder is not open. Fewer than asked without the
// end reached when a running graph has nothing yet: the call never waits for one.
int ReadSoundDecoder(SoundDecoderRecord* decoder, void* buffer, int bytes);
int SeekSoundDecoder(SoundDecoderRecord* decoder, int sample);
int GetSoundDecoderFormat(const SoundDecoderRecord* decoder, WAVEFORMATEX* format);
int GetSoundDecoderTotalBytes(SoundDecoderRecord* decoder);
int CloseSoundDecoder(SoundDecoderRecord* decoder);
// Decodes the whole source into a new tracked block, or as much of it as DecodedPcmBound allows;
// -1 also when the decoder's meter runs out first.
int DecodeSoundToPcm(SoundDecoderRecord* decoder, WAVEFORMATEX* format, void** pcm, int* bytes);
int SetSoundDecoderDisableMask(int mask);
int GetSoundDecoderDisableMask();
// A RIFF/WAVE image in a new tracked block: the format chunk, then the data chunk.
int BuildWaveFileImage(void** image, int* bytes, const void* format, int formatBytes,
                       const void* data, int dataBytes);
// The whole stream in a new tracked block.
int ReadWholeStream(const StreamRecord* stream, void** data, int* bytes);

// The decoders, as OpenSoundDecoder tries them: 0 accepted, -1 refused, or
// kSoundDecoderTooCostly.
int OpenWavePcmDecoder(SoundDecoderRecord* decoder);
int OpenWaveAcmDecoder(SoundDecoderRecord* decoder);
int OpenOggVorbisDecoder(SoundDecoderRecord* decoder);
int OpenMp3AcmDecoder(SoundDecoderRecord* decoder);
int OpenDirectShowAudioDecoder(SoundDecoderRecord* decoder);
// The graph decoder's PCM block, counted in 64 bits so that no size wraps: at first ten times the
// file, then grown in 1 MiB steps until `needed` bytes fit. -1 when that passes 2 GiB - 1,
// which is never asked of the allocator.
std::int64_t InitialPcmCapacity(std::int64_t fileSize);
std::int64_t GrownPcmCapacity(std::int64_t capacity, std::int64_t needed);

// The conversion both compressed decoders share, once the source format, the source data and its
// size are in place: the suggested PCM format, the two conversion streams and the output block
// (one second of PCM, 4/3 of a second for MP3). 0, or -1 (the caller releases).
int OpenAcmConversion(SoundDecoderRecord* decoder, int mpeg);
// Holds `size` bytes of the source from `start` on (fewer where the stream ends) as the
// compressed decoders' source data: in place when the stream is a memory stream, else read into a
// tracked block. 0, or -1 without memory.
int HoldAcmSource(SoundDecoderRecord* decoder, std::int32_t start, std::int32_t size);

// Refills of the output block by kind: 0 with new output bytes, -1 when nothing is left, and
// kRefillNothingYet when a source that decodes on threads of its own (a running graph) has nothing
// yet but has not ended.
constexpr int kRefillNothingYet = 1;
int ReadWavePcmBlock(SoundDecoderRecord* decoder);
int ReadAcmBlock(SoundDecoderRecord* decoder);
int ReadOggVorbisDecoder(SoundDecoderRecord* decoder);
int ReadMemoryPcmBlock(SoundDecoderRecord* decoder);
int ReadGraphPcmBlock(SoundDecoderRecord* decoder);

int SeekOggVorbisDecoder(SoundDecoderRecord* decoder, int sample);
// Reads the stream's pages from its start and judges the headers of every Vorbis stream of every
// link against the set-up bounds of platform/costs/vorbis_setup_cost.h before libvorbis sees any
// of them; counts the samples of all links as libvorbisfile counts them; adds the pages to `view`,
// which ends before a link whose headers libvorbisfile could not read, or whose channels or rate
// are not the first link's. 0; -1 for a file
// libvorbisfile would not open as Ogg Vorbis; kSoundDecoderTooCostly for one whose headers would
// cost libvorbis past the bounds. `decodeSteps`: what decoding every audio packet libvorbisfile
// would decode costs, each at its mode's worst. The stream is left at its start.
int WalkOggVorbisLinks(const StreamRecord* stream, std::int64_t* totalSamples, OggPageView* view,
                       long long* decodeSteps);
int SeekAcmDecoder(SoundDecoderRecord* decoder, int target);
int SeekGraphPcmDecoder(SoundDecoderRecord* decoder, int target);
int GetOggVorbisDecoderTotalBytes(SoundDecoderRecord* decoder);
int GetAcmDecoderTotalBytes(SoundDecoderRecord* decoder);
int CloseOggVorbisDecoder(SoundDecoderRecord* decoder);
int ReleaseAcmDecoder(SoundDecoderRecord* decoder);
int CloseGraphPcmDecoder(SoundDecoderRecord* decoder);

// Bytes per Ogg Vorbis output sample (2) and the switch that the movie code sets while it
// loads a movie's sound track.
int SetOggVorbisOutputWordSize(int bytes);
int GetOggVorbisOutputWordSize();
int SetMovieSoundSwitch(int on);
int GetMovieSoundSwitch();
