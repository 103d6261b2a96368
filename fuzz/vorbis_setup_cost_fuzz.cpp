// Fuzz target: the reader of Vorbis headers that counts what libvorbis would spend on them, and
// libvorbis itself behind it, decoding included. The input is a stream's packets one after another,
// each its size in Xiph lacing (runs of 255 and a last byte below it) and then its bytes, to the
// input's end (a size past the end takes what is left): the identification, comment and set-up
// headers first, then audio packets. Each header is read by the counter and, unless it judged the
// stream too costly, by libvorbis: both refuse the same headers. What the counter accepts,
// libvorbis sets up and, when the packets' worst costs fit the whole-decode bound (as they do for a
// sound kept in memory), decodes, every packet the input holds. The CPU libvorbis spends (its
// thread's clock) is held to what was counted: an input that costs it ten times its count, past a
// floor that the noise of the clock and of the allocator stays below, is a finding, as is one it
// loops on, crashes on or spends seconds on. libvorbis's heap stays within a fifth above the bytes
// counted, and each audio packet's block size is what libvorbis finds.
#include <time.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "allocation_watch.h"
#include "platform/costs/vorbis_setup_cost.h"

namespace {

// A step is about a nanosecond: an honest count stays within a few of them on a busy machine, a
// count ten times too small does not. Below 50 ms nothing is judged: a process's first set-up
// costs tens of milliseconds whatever is counted.
constexpr std::int64_t kCpuNsPerStepMax = 10;
constexpr std::int64_t kCpuNsJudged = 50'000'000;

using Packets = std::vector<std::span<const std::uint8_t>>;

Packets PacketsOf(const std::uint8_t* data, std::size_t size) {
  Packets packets;
  std::size_t at = 0;
  while (at < size) {
    std::size_t packet = 0;
    while (at < size && data[at] == 255) packet += data[at++];
    if (at == size) break;
    packet += data[at++];
    packet = std::min(packet, size - at);
    packets.emplace_back(data + at, packet);
    at += packet;
  }
  return packets;
}

ogg_packet AsOggPacket(std::span<const std::uint8_t> bytes, long number) {
  ogg_packet packet{};
  packet.packet = const_cast<unsigned char*>(bytes.data());
  packet.bytes = static_cast<long>(bytes.size());
  packet.b_o_s = number == 0;
  packet.packetno = number;
  return packet;
}

std::int64_t ThreadCpuNs() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<std::int64_t>(spent.tv_sec) * 1'000'000'000 + spent.tv_nsec;
}

// The packets decoded with libvorbis, each made 16-bit as libvorbisfile hands them out.
void Decode(vorbis_dsp_state* dsp, vorbis_block* block, const vorbis_info& info,
            const VorbisStreamHeaders& stream, const Packets& packets) {
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 3; i < packets.size(); ++i) {
    ogg_packet packet = AsOggPacket(packets[i], static_cast<long>(i));
    const long blockSize = vorbis_packet_blocksize(const_cast<vorbis_info*>(&info), &packet);
    if (VorbisPacketBlockSize(packets[i], stream) != (blockSize > 0 ? blockSize : -1))
      __builtin_trap();
    if (vorbis_synthesis(block, &packet) == 0) vorbis_synthesis_blockin(dsp, block);
    float** channels = nullptr;
    const int samples = vorbis_synthesis_pcmout(dsp, &channels);
    if (samples <= 0) continue;
    pcm.resize(static_cast<std::size_t>(samples) * info.channels);
    for (int c = 0; c < info.channels; ++c)
      for (int s = 0; s < samples; ++s) {
        // Clipped, a value that is no number included.
        float value = channels[c][s] * 32768.f;
        if (!(value > -32768.f)) value = -32768.f;
        if (!(value < 32767.f)) value = 32767.f;
        pcm[static_cast<std::size_t>(s) * info.channels + c] = static_cast<std::int16_t>(value);
      }
    vorbis_synthesis_read(dsp, samples);
  }
}

// libvorbis's work on the stream again, in a decoder of its own: the thread CPU of its set-up, or
// with `decode` of its decode of the packets.
std::int64_t SpentAgain(const Packets& packets, const VorbisStreamHeaders& stream, bool decode) {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  std::int64_t startNs = ThreadCpuNs();
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  bool read = true;
  for (std::size_t i = 0; i < 3 && read; ++i) {
    ogg_packet packet = AsOggPacket(packets[i], static_cast<long>(i));
    read = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
  }
  const bool ready = read && vorbis_synthesis_init(&dsp, &info) == 0;
  if (ready) vorbis_block_init(&dsp, &block);
  std::int64_t spentNs = ThreadCpuNs() - startNs;
  if (ready && decode) {
    startNs = ThreadCpuNs();
    Decode(&dsp, &block, info, stream, packets);
    spentNs = ThreadCpuNs() - startNs;
  }
  if (ready) {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return spentNs;
}

// What libvorbis spent on work counted at `steps`, held to it. Past the bound once, the work is
// done twice more and the least of the three judged: the allocator's own work (the sanitizer's
// handing back the memory it held) falls into one of them, not into all.
void JudgeCpu(std::int64_t spentNs, long long steps, const Packets& packets,
              const VorbisStreamHeaders& stream, bool decode) {
  const auto over = [steps](std::int64_t ns) {
    return ns > kCpuNsJudged && ns > kCpuNsPerStepMax * steps;
  };
  for (int i = 0; i < 2 && over(spentNs); ++i)
    spentNs = std::min(spentNs, SpentAgain(packets, stream, decode));
  if (over(spentNs)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const Packets packets = PacketsOf(data, size);
  if (packets.size() < 3) return 0;
  VorbisStreamHeaders stream;
  std::int64_t setupNs = 0;
  std::int64_t decodeNs = 0;
  long long decodeSteps = 0;
  bool headersRead = true;
  bool decoding = false;
  long long grown = 0;
  // The watch is closed before the bound is checked.
  {
    LargestAllocationWatch heap;
    std::int64_t startNs = ThreadCpuNs();
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    setupNs += ThreadCpuNs() - startNs;
    for (std::size_t i = 0; i < 3 && headersRead; ++i) {
      const VorbisHeaderVerdict verdict = CheckVorbisPacket(packets[i], &stream);
      // libvorbis never sees what the counter finds too costly.
      if (verdict == VorbisHeaderVerdict::kTooCostly) {
        headersRead = false;
        break;
      }
      ogg_packet packet = AsOggPacket(packets[i], static_cast<long>(i));
      startNs = ThreadCpuNs();
      const bool libvorbisRead = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
      setupNs += ThreadCpuNs() - startNs;
      // A packet that is no header of the kind libvorbis wants next is refused by it and passed
      // over by the counter.
      const std::uint8_t kinds[] = {1, 3, 5};
      const bool header = packets[i].size() >= 7 && packets[i][0] == kinds[i] &&
                          std::memcmp(&packets[i][1], "vorbis", 6) == 0;
      if (header && libvorbisRead != (verdict == VorbisHeaderVerdict::kFits)) __builtin_trap();
      headersRead = libvorbisRead;
    }
    for (std::size_t i = 3; i < packets.size(); ++i)
      decodeSteps += VorbisAudioPacketSteps(packets[i], stream);
    if (headersRead) {
      if (!stream.setUp) __builtin_trap();
      vorbis_dsp_state dsp;
      startNs = ThreadCpuNs();
      decoding = decodeSteps <= kVorbisDecodeStepsMax && vorbis_synthesis_init(&dsp, &info) == 0;
      vorbis_block block;
      if (decoding) vorbis_block_init(&dsp, &block);
      setupNs += ThreadCpuNs() - startNs;
      if (decoding) {
        startNs = ThreadCpuNs();
        Decode(&dsp, &block, info, stream, packets);
        decodeNs = ThreadCpuNs() - startNs;
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
      }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    grown = static_cast<long long>(heap.PeakGrowth());
  }
  if (!headersRead) return 0;
  // The counter's bound holds libvorbis to it.
  if (grown > stream.cost.bytes + stream.cost.bytes / 5) __builtin_trap();
  JudgeCpu(setupNs, VorbisSetupSteps(stream.cost), packets, stream, false);
  // The first packets touch the decoder's buffers first, whose fresh memory the set-up counts.
  if (decoding)
    JudgeCpu(decodeNs, decodeSteps + VorbisSetupSteps(stream.cost) - stream.cost.steps, packets,
             stream, true);
  return 0;
}
