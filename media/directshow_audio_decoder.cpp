// The last sound decoder: the whole file goes through a filter graph that decodes it to PCM,
// which a sample grabber collects into one block; the result is a PCM-in-memory decoder. A sound
// whose graph states it longer than a decoded sound may be, or that reaches that length while it
// is collected, is taken from the running graph instead, a second at a time as it is read.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "media/dshow_async_source.h"
#include "media/dshow_sample_grabber.h"
#include "media/graph_filters.h"
#include "media/sound_decoder.h"
#include "platform/dshow/media_time_seeking.h"
#include "platform/winmm/winmm.h"
#include "system/host_call_table.h"
#include "system/log.h"
#include "system/tracked_memory.h"

namespace {

constexpr std::int64_t kGrowthStep = 1048576;

// The first pin of `filter` facing `direction`, with a reference, or null.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION own;
    if (SUCCEEDED(pin->QueryDirection(&own)) && own == direction) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

}  // namespace

constexpr std::int64_t kLargestPcmBlock = 0x7fffffff;

std::int64_t InitialPcmCapacity(std::int64_t fileSize) {
  if (fileSize < 0 || fileSize > kLargestPcmBlock / 10) return -1;
  return fileSize * 10;
}

std::int64_t GrownPcmCapacity(std::int64_t capacity, std::int64_t needed) {
  if (capacity < 0 || needed > kLargestPcmBlock) return -1;
  if (needed <= capacity) return capacity;
  const std::int64_t steps = (needed - capacity + kGrowthStep - 1) / kGrowthStep;
  const std::int64_t grown = capacity + steps * kGrowthStep;
  return grown <= kLargestPcmBlock ? grown : -1;
}

namespace {

// What a graph's thread spent between two samples it delivered: the work of decoding the second
// (the parser decodes on the thread that delivers, as it delivers). A thread's first sample starts
// its count, so what it spent before (opening the stream, the first block of PCM) is left out.
struct GraphThreadCpu {
  std::thread::id thread;
  std::int64_t lastNs = 0;
  std::int64_t SinceLastSample() {
    const std::int64_t now = ThreadCpuNs();
    const std::thread::id self = std::this_thread::get_id();
    const std::int64_t spent = self == thread ? now - lastNs : 0;
    thread = self;
    lastNs = now;
    return spent;
  }
};

// Milliseconds a running graph may leave its reader with nothing, neither delivering nor ending,
// before its sound is ended there, or its load fails.
constexpr int kMaxGraphPcmStall = 5 * 1000;
constexpr char kGraphStallLine[] =
    "MP3変換のデータが%dミリ秒届かなかったので、そこで音声を終わります";

void LogGraphStall() { LogPrintf(kGraphStallLine, kMaxGraphPcmStall); }

// Everything the conversion holds, released in one place whatever step it reached.
struct Conversion {
  void* image = nullptr;  // the file's copy, when no memory stream held it
  K_CMemStream* stream = nullptr;
  K_CMemReader* reader = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  K_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* event = nullptr;
  // What the collection may hold, and whether a sample would have passed it.
  SoundDecoderRecord* decoder = nullptr;
  std::int64_t limit = 0;
  std::atomic<bool> full{false};
  // The graph's thread charges the decoder's meter as it collects (the opening thread only waits
  // meanwhile); past it the collection stops and the sound is refused.
  GraphThreadCpu cpu;
  std::atomic<bool> workSpent{false};
  HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // set by every sample collected
  ~Conversion() {
    if (control != nullptr) control->Stop();
    if (event != nullptr) event->Release();
    if (control != nullptr) control->Release();
    if (mediaFilter != nullptr) mediaFilter->Release();
    // The graph ends its threads and lets its filters go before the stream they read from.
    if (graph != nullptr) graph->Release();
    if (grabber != nullptr) grabber->AsBaseFilter()->Release();
    if (nullRenderer != nullptr) nullRenderer->Release();
    if (reader != nullptr) reader->AsBaseFilter()->Release();
    delete stream;
    TrackedFree(image);
    if (arrived != nullptr) CloseHandle(arrived);
  }
};

// Appends each sample to the decoder's PCM block; a sample that would take the block to the limit
// stops the stream instead.
int CollectPcmSampleCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                             void* user) {
  auto* c = static_cast<Conversion*>(user);
  SetEvent(c->arrived);
  MemoryPcmDecoderState& memory = c->decoder->memoryPcm;
  if (memory.data == nullptr || c->workSpent) return 0;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const std::int64_t length = sample->GetActualDataLength();
  if (data == nullptr || length <= 0) return 0;
  // Charged without the line: the refusal writes it.
  if (!ChargeWork(&c->decoder->meter, c->cpu.SinceLastSample(),
                  SoundDecoderUnits(c->decoder, length))) {
    c->workSpent = true;
    return S_FALSE;
  }
  if (memory.size + length >= c->limit) {
    c->full = true;
    return S_FALSE;
  }
  const std::int64_t capacity =
      std::min(GrownPcmCapacity(memory.capacity, memory.size + length), c->limit);
  if (capacity != memory.capacity) {
    auto* grown = capacity >= 0
                      ? static_cast<std::uint8_t*>(TrackedAlloc(capacity, __FILE__, __LINE__))
                      : nullptr;
    if (grown != nullptr) std::memcpy(grown, memory.data, static_cast<size_t>(memory.size));
    TrackedFree(memory.data);
    memory.data = grown;
    if (grown == nullptr) return 0;
    memory.capacity = static_cast<std::int32_t>(capacity);
  }
  std::memcpy(memory.data + memory.size, data, static_cast<size_t>(length));
  memory.size += static_cast<std::int32_t>(length);
  return 0;
}

int Refuse(SoundDecoderRecord* decoder, const char* message) {
  if (message == kGraphStallLine)
    LogGraphStall();
  else if (message == kSoundWorkSpentLine)
    LogPrintf("%s", message);
  else
    LogWriteText(message);
  TrackedFree(decoder->memoryPcm.data);
  decoder->memoryPcm = MemoryPcmDecoderState{};
  return -1;
}

// The graph from the memory reader through the sample grabber, rendered; the failure's message,
// or null.
const char* BuildConversionGraph(Conversion& c) {
  MediaTypeObject streamType;
  ClearMediaType(&streamType);
  streamType.majortype = MEDIATYPE_Stream;
  streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
  HRESULT result = S_OK;
  c.reader = CreateMemReader(c.stream, &streamType, &result);
  if (c.reader == nullptr) return "MP3変換用 K_CMemReader の作成に失敗しました";
  c.reader->AsBaseFilter()->AddRef();
  if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&c.nullRenderer))))
    return "MP3変換用 NullRender の作成に失敗しました";
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&c.graph))))
    return "MP3変換用 IGraphBuilder の作成に失敗しました";
  c.grabber = CreateSampleGrabber(nullptr, &result);
  if (c.grabber == nullptr) return "MP3変換用 K_CSampleGrabber の作成に失敗しました";
  c.grabber->AsBaseFilter()->AddRef();
  MediaTypeObject pcmType;
  ClearMediaType(&pcmType);
  pcmType.majortype = MEDIATYPE_Audio;
  pcmType.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(c.grabber->SetAcceptedType(&pcmType)))
    return "サンプルグラバフィルタのメディアタイプの設定に失敗しました";
  if (FAILED(c.graph->AddFilter(c.grabber->AsBaseFilter(), u"SampleGrabber")))
    return "サンプルグラバフィルタのグラフへの追加に失敗しました";
  if (FAILED(c.graph->AddFilter(c.reader->AsBaseFilter(), u"MemFile")))
    return "メモリファイルフィルタのグラフへの追加に失敗しました";
  if (FAILED(c.graph->Render(c.reader->PinAt(0)))) return "グラフの構築に失敗しました";
  if (FAILED(c.graph->AddFilter(c.nullRenderer, u"File Renderer")))
    return "ヌルレンダラーフィルタのグラフへの追加に失敗しました";
  return nullptr;
}

// Swaps the renderer that Render chose for the null renderer; the failure's message, or null.
const char* SwapInNullRenderer(Conversion& c) {
  IPin* upstream = nullptr;
  IEnumFilters* filters = nullptr;
  if (SUCCEEDED(c.graph->EnumFilters(&filters))) {
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (upstream == nullptr && filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
      IPin* input = FindFilterPin(filter, PINDIR_INPUT);
      IPin* output = FindFilterPin(filter, PINDIR_OUTPUT);
      if (input != nullptr && output == nullptr && SUCCEEDED(input->ConnectedTo(&upstream))) {
        upstream->Disconnect();
        input->Disconnect();
      }
      if (input != nullptr) input->Release();
      if (output != nullptr) output->Release();
      filter->Release();
    }
    filters->Release();
  }
  IPin* nullInput = FindFilterPin(c.nullRenderer, PINDIR_INPUT);
  // With no renderer found there is nothing to connect: the swap has failed.
  const HRESULT swapped =
      upstream != nullptr && nullInput != nullptr ? c.graph->Connect(upstream, nullInput) : E_FAIL;
  if (upstream != nullptr) upstream->Release();
  if (nullInput != nullptr) nullInput->Release();
  if (FAILED(swapped)) return "既存レンダラーをNullレンダラーと交換する処理が失敗しました";
  return nullptr;
}

// The decoder's output format from the grabber's connection: PCM only.
const char* ReadPcmFormat(Conversion& c, SoundDecoderRecord* decoder) {
  MediaTypeObject connection;
  ClearMediaType(&connection);
  if (FAILED(c.grabber->GetConnectionType(&connection)))
    return "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
  WAVEFORMATEX format{};
  const bool waveFormat = connection.formattype == FORMAT_WaveFormatEx && connection.cbFormat >= 16;
  if (waveFormat)
    std::memcpy(&format, connection.pbFormat, std::min<ULONG>(connection.cbFormat, sizeof(format)));
  ReleaseMediaTypeContents(&connection);
  if (!waveFormat) return "サポート外のストリームフォーマットです。";
  if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0)
    return "サポート外のオーディオフォーマットです。";
  WAVEFORMATEX& out = decoder->outputFormat;
  out.wFormatTag = WAVE_FORMAT_PCM;
  out.nChannels = format.nChannels;
  out.nSamplesPerSec = format.nSamplesPerSec;
  out.nBlockAlign = format.nBlockAlign;
  out.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  out.wBitsPerSample = static_cast<WORD>(format.nBlockAlign * 8 / format.nChannels);
  out.cbSize = 0;
  return nullptr;
}

// The graph's controls, and no clock: the graph runs as fast as it decodes.
const char* QueryGraphControls(Conversion& c) {
  if (FAILED(c.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&c.mediaFilter))))
    return "IMediaFilter の取得に失敗しました";
  c.mediaFilter->SetSyncSource(nullptr);
  if (FAILED(c.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&c.control))))
    return "IMediaControl の取得に失敗しました";
  if (FAILED(c.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&c.event))))
    return "IMediaEvent の取得に失敗しました";
  return nullptr;
}

// The PCM bytes the duration of the stream gives, or -1 when it cannot be told: the filter that
// feeds the grabber knows it, the nearest to the source that can answer.
std::int64_t StatedPcmBytes(Conversion& c, const WAVEFORMATEX& format) {
  K_CPinBase* input = c.grabber->PinAt(0);
  IPin* upstream = input != nullptr ? input->Connected() : nullptr;
  IMediaSeeking* seeking = nullptr;
  if (upstream == nullptr ||
      FAILED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
    return -1;
  LONGLONG duration = -1;
  if (FAILED(seeking->GetDuration(&duration))) duration = -1;
  seeking->Release();
  if (duration < 0) return -1;
  // Whole sample frames, rounded up, so that the frames the duration was counted from come back.
  const std::int64_t rate = format.nSamplesPerSec;
  const std::int64_t seconds = duration / kUnitsPerSecond;
  const std::int64_t frames =
      seconds * rate +
      ((duration % kUnitsPerSecond) * rate + kUnitsPerSecond - 1) / kUnitsPerSecond;
  return frames > INT64_MAX / std::max<std::int64_t>(format.nBlockAlign, 1)
             ? INT64_MAX
             : frames * format.nBlockAlign;
}

// The grabber's samples collected into the decoder's memory PCM, never as far as `limit` bytes.
const char* PrepareCollection(Conversion& c, SoundDecoderRecord* decoder, int size,
                              std::int64_t limit) {
  c.decoder = decoder;
  c.limit = limit;
  if (FAILED(c.grabber->SetSampleCallback(CollectPcmSampleCallback, &c)))
    return "コールバック関数を設定できません";
  std::int64_t capacity = InitialPcmCapacity(size);
  if (capacity > limit) capacity = limit;
  decoder->memoryPcm.data =
      capacity >= 0 ? static_cast<std::uint8_t*>(TrackedAlloc(capacity, __FILE__, __LINE__))
                    : nullptr;
  if (decoder->memoryPcm.data == nullptr)
    return "PCMデータを格納するメモリ領域の確保に失敗しました";
  decoder->memoryPcm.capacity = static_cast<std::int32_t>(capacity);
  decoder->memoryPcm.size = 0;
  return nullptr;
}

// Finds a collection that its graph has left without a sample, and without its end, for
// kMaxGraphPcmStall. The time is waited out for the samples on a thread of its own, not read from
// the clock: the loop that pumps the messages moves the clock by waits of its own, which need not
// be time the graph's threads had (on a virtual clock such a wait passes at once).
struct GraphStallWatch {
  explicit GraphStallWatch(HANDLE arrived) : arrived(arrived) {
    if (arrived != nullptr) thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
  }
  ~GraphStallWatch() {
    if (thread == nullptr) return;
    ending = true;
    SetEvent(arrived);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  GraphStallWatch(const GraphStallWatch&) = delete;
  GraphStallWatch& operator=(const GraphStallWatch&) = delete;
  static DWORD Watch(LPVOID user) {
    auto* watch = static_cast<GraphStallWatch*>(user);
    while (WaitForSingleObject(watch->arrived, kMaxGraphPcmStall) != WAIT_TIMEOUT)
      if (watch->ending) return 0;
    watch->stalled = true;
    return 0;
  }
  HANDLE arrived;
  HANDLE thread = nullptr;
  std::atomic<bool> ending{false};
  std::atomic<bool> stalled{false};
};

// Waits for the running graph's end or the collection's, the window's messages pumped meanwhile;
// the failure's message, or null.
const char* WaitForConversion(Conversion& c, const GraphStallWatch& watch) {
  int quitting = hostCallTable.pumpWindowMessages();
  for (;;) {
    LONG code = 0;
    if (quitting == 0 && SUCCEEDED(c.event->WaitForCompletion(100, &code))) {
      if (code == EC_COMPLETE) return nullptr;
      // Any other end of the graph ends the conversion as an error, so the wait cannot hang.
      return "MP3変換の途中でエラーが発生しました";
    }
    if (quitting != 0) return "MP3変換の途中でソフトが終了しました";
    if (c.workSpent) return kSoundWorkSpentLine;
    if (c.full) return nullptr;
    if (watch.stalled) return kGraphStallLine;
    quitting = hostCallTable.pumpWindowMessages();
  }
}

// Runs the graph to its end, until the collection is full, or until the graph has stalled.
const char* RunConversion(Conversion& c, SoundDecoderRecord* decoder) {
  GraphStallWatch watch(c.arrived);
  if (watch.thread == nullptr) return "MP3変換の途中でエラーが発生しました";
  c.control->Run();
  const char* failure = WaitForConversion(c, watch);
  // Stopped whatever the outcome: a failure frees the collection, which a late sample would
  // still be written to.
  c.control->Stop();
  if (failure == nullptr && decoder->memoryPcm.data == nullptr)
    return "PCMデータを格納するメモリ領域の再確保に失敗しました";
  return failure;
}

// Forgets whatever the graph reported before it stopped, so that an old completion does not end
// the next run.
void DropGraphEvents(Conversion& c) {
  LONG code = 0;
  LONG_PTR first = 0, second = 0;
  while (SUCCEEDED(c.event->GetEvent(&code, &first, &second, 0)))
    c.event->FreeEventParams(code, first, second);
}

}  // namespace

// A running graph and the PCM it has decoded that nobody has read yet: one second, after which
// the grabber holds the graph back until the reader has taken some. The reader never waits for
// the graph: it takes what has come, and a graph that stalls is found by the time it has left the
// reader with nothing.
struct GraphPcmStream {
  std::unique_ptr<Conversion> conversion;
  K_CCritSec lock;
  HANDLE room = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // set when the ring has room
  std::uint8_t* ring = nullptr;                               // tracked
  std::int32_t capacity = 0;
  std::int32_t head = 0;
  std::int32_t count = 0;
  bool stopping = false;  // samples are turned away, so that the graph can stop
  bool ended = false;
  // The graph's thread's CPU, until the reader charges it to the decoder's meter.
  GraphThreadCpu cpu;
  std::int64_t unchargedNs = 0;
  std::int32_t skip = 0;  // bytes the graph delivers next that a seek forward passes over
  DWORD active = 0;       // when the graph last delivered or was started, or the reader made room
  ~GraphPcmStream() {
    conversion.reset();
    TrackedFree(ring);
    CloseHandle(room);
  }
};

namespace {

// Puts a sample into the ring, waiting for room while the ring is full.
int QueueGraphPcmCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                          void* user) {
  auto* live = static_cast<GraphPcmStream*>(user);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::int32_t length = static_cast<std::int32_t>(sample->GetActualDataLength());
  if (data == nullptr || length <= 0) return 0;
  EnterCriticalSection(live->lock.Get());
  live->active = timeGetTime();
  live->unchargedNs += live->cpu.SinceLastSample();
  while (length > 0 && !live->stopping) {
    // A seek forward made while this sample waited for room passes over its bytes too.
    const std::int32_t passed = std::min(live->skip, length);
    live->skip -= passed;
    data += passed;
    length -= passed;
    if (length == 0) break;
    if (live->count == live->capacity) {
      ResetEvent(live->room);
      LeaveCriticalSection(live->lock.Get());
      WaitForSingleObject(live->room, INFINITE);
      EnterCriticalSection(live->lock.Get());
      continue;
    }
    const std::int32_t tail = (live->head + live->count) % live->capacity;
    const std::int32_t piece =
        std::min({length, live->capacity - live->count, live->capacity - tail});
    std::memcpy(live->ring + tail, data, static_cast<size_t>(piece));
    live->count += piece;
    data += piece;
    length -= piece;
  }
  const bool stopping = live->stopping;
  LeaveCriticalSection(live->lock.Get());
  return stopping ? S_FALSE : 0;
}

// Turns samples away (`stopping`), so that the graph can stop while a sample waits for room.
void SetStopping(GraphPcmStream* live, bool stopping) {
  K_CAutoLock guard(live->lock.Get());
  live->stopping = stopping;
  SetEvent(live->room);
}

// Stops the graph, empties what it left, and runs it again from the start.
void RestartGraph(GraphPcmStream* live) {
  Conversion& c = *live->conversion;
  SetStopping(live, true);
  c.control->Stop();
  DropGraphEvents(c);
  {
    K_CAutoLock guard(live->lock.Get());
    live->ended = false;
    live->head = 0;
    live->count = 0;
    live->skip = 0;
    live->active = timeGetTime();
  }
  SetStopping(live, false);
  c.control->Run();
}

// The decoder takes its PCM from the running graph from now on; `total` is what it states.
int StartGraphStream(std::unique_ptr<Conversion> c, SoundDecoderRecord* decoder,
                     std::int64_t total) {
  const WAVEFORMATEX& format = decoder->outputFormat;
  const std::int32_t second = static_cast<std::int32_t>(
      std::min<std::int64_t>(format.nAvgBytesPerSec, kLargestPcmBlock / 2));
  auto* live = new (std::nothrow) GraphPcmStream;
  if (live != nullptr) {
    live->capacity = std::max<std::int32_t>(second / format.nBlockAlign, 1) * format.nBlockAlign;
    live->ring = static_cast<std::uint8_t*>(TrackedAlloc(live->capacity, __FILE__, __LINE__));
  }
  if (live == nullptr || live->ring == nullptr || live->room == nullptr) {
    delete live;
    return Refuse(decoder, "PCMデータを格納するメモリ領域の確保に失敗しました");
  }
  live->conversion = std::move(c);
  Conversion& conversion = *live->conversion;
  DropGraphEvents(conversion);
  if (FAILED(conversion.grabber->SetSampleCallback(QueueGraphPcmCallback, live))) {
    delete live;
    return Refuse(decoder, "コールバック関数を設定できません");
  }
  live->active = timeGetTime();
  conversion.control->Run();
  decoder->graphPcm.graph = live;
  decoder->graphPcm.totalBytes =
      static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
  decoder->kind = kSoundDecoderGraphPcm;
  decoder->outputBufferSize = live->capacity;
  return 0;
}

// Drops up to `bytes` from the front of the ring; the bytes dropped.
std::int32_t DropFromRing(GraphPcmStream* live, std::int32_t bytes) {
  const std::int32_t dropped = std::min(live->count, bytes);
  live->head = (live->head + dropped) % live->capacity;
  live->count -= dropped;
  live->active = timeGetTime();
  SetEvent(live->room);
  return dropped;
}

// Moves up to the output block's size from the ring into it; false when the ring is empty.
bool TakeFromRing(GraphPcmStream* live, SoundDecoderRecord* decoder) {
  if (live->count == 0) return false;
  const std::int32_t take = std::min(live->count, decoder->outputBufferSize);
  const std::int32_t first = std::min(take, live->capacity - live->head);
  std::memcpy(decoder->outputBuffer, live->ring + live->head, static_cast<size_t>(first));
  std::memcpy(decoder->outputBuffer + first, live->ring, static_cast<size_t>(take - first));
  decoder->outputBytes = DropFromRing(live, take);
  return true;
}

}  // namespace

int ReadGraphPcmBlock(SoundDecoderRecord* decoder) {
  GraphPcmStream* live = decoder->graphPcm.graph;
  if (live == nullptr) return -1;
  {
    K_CAutoLock guard(live->lock.Get());
    // What the graph's thread spent decoding is the sound's too; past the meter the sound ends.
    if (!ChargeSoundDecoderWork(decoder, std::exchange(live->unchargedNs, 0), 0)) {
      live->ended = true;
      return -1;
    }
    if (TakeFromRing(live, decoder)) return 0;
    if (live->ended) return -1;
  }
  // Every sample reaches the grabber before the graph completes: once it has, whatever came is in
  // the ring.
  LONG code = 0;
  const bool completed = SUCCEEDED(live->conversion->event->WaitForCompletion(0, &code));
  {
    K_CAutoLock guard(live->lock.Get());
    if (completed) live->ended = true;
    if (TakeFromRing(live, decoder)) return 0;
    if (live->ended) return -1;
    if (static_cast<int>(timeGetTime() - live->active) < kMaxGraphPcmStall)
      return kRefillNothingYet;
    live->ended = true;
  }
  LogGraphStall();
  return -1;
}

int SeekGraphPcmDecoder(SoundDecoderRecord* decoder, int target) {
  GraphPcmStream* live = decoder->graphPcm.graph;
  if (live == nullptr) return -1;
  if (target < decoder->position) {
    RestartGraph(live);
    decoder->position = 0;
    decoder->outputBytes = 0;
    decoder->outputOffset = 0;
  }
  // What the output block and the ring hold is passed over first, the rest as the graph delivers
  // it.
  const std::int32_t distance = target - decoder->position;
  const std::int32_t inBlock = std::min(decoder->outputBytes, distance);
  decoder->outputOffset += inBlock;
  decoder->outputBytes -= inBlock;
  decoder->position = target;
  K_CAutoLock guard(live->lock.Get());
  live->skip += distance - inBlock - DropFromRing(live, distance - inBlock);
  return 0;
}

int CloseGraphPcmDecoder(SoundDecoderRecord* decoder) {
  GraphPcmStream* live = decoder->graphPcm.graph;
  if (live == nullptr) return 0;
  SetStopping(live, true);
  delete live;
  decoder->graphPcm = GraphPcmDecoderState{};
  return 0;
}

int OpenDirectShowAudioDecoder(SoundDecoderRecord* decoder) {
  decoder->memoryPcm = MemoryPcmDecoderState{};
  decoder->graphPcm = GraphPcmDecoderState{};
  std::unique_ptr<Conversion> c(new (std::nothrow) Conversion);
  if (c == nullptr) return -1;
  // The graph reads the file where a memory stream already holds it, else from a copy.
  const void* file = nullptr;
  int size = 0;
  if (const MemoryStreamRecord* memory = FindMemoryStream(decoder->stream)) {
    file = memory->data;
    size = memory->size;
  } else {
    if (ReadWholeStream(&decoder->stream, &c->image, &size) != 0 || c->image == nullptr) return -1;
    file = c->image;
  }
  RegisterEngineGraphFilters();
  c->stream = CreateMemStream(file, size, 0xFFFFFFFF);
  if (c->stream == nullptr) return Refuse(decoder, "MP3変換用 K_CMemStream の作成に失敗しました");
  const char* failure = BuildConversionGraph(*c);
  if (failure == nullptr) failure = SwapInNullRenderer(*c);
  if (failure == nullptr) failure = ReadPcmFormat(*c, decoder);
  if (failure == nullptr) failure = QueryGraphControls(*c);
  if (failure != nullptr) return Refuse(decoder, failure);
  // A sound the graph states longer than a decoded sound may be is never collected; one that
  // reaches that length while it is collected is let go and streamed as well.
  const std::int64_t bound = DecodedPcmBound(decoder->outputFormat);
  const std::int64_t stated = StatedPcmBytes(*c, decoder->outputFormat);
  if (stated >= bound) return StartGraphStream(std::move(c), decoder, stated);
  failure = PrepareCollection(*c, decoder, size, bound);
  if (failure == nullptr) failure = RunConversion(*c, decoder);
  if (failure != nullptr) return Refuse(decoder, failure);
  if (c->full) {
    TrackedFree(decoder->memoryPcm.data);
    decoder->memoryPcm = MemoryPcmDecoderState{};
    return StartGraphStream(std::move(c), decoder, std::max(stated, bound));
  }
  decoder->kind = kSoundDecoderMemoryPcm;
  decoder->outputBufferSize = static_cast<std::int32_t>(decoder->outputFormat.nAvgBytesPerSec);
  return 0;
}
