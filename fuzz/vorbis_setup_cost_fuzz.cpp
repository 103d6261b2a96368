// Fuzz target: the reader of Vorbis headers that counts what libvorbis would spend on them, and
// libvorbis itself behind it, decoding included. The input is a stream's packets as a Matroska
// track keeps them: a byte of the packets' count less one, the sizes of all but the last in Xiph
// lacing (runs of 255 and a last byte below it), then the packets; the identification, comment
// and set-up headers first, then audio packets. Each header is read by the counter and, unless it
// judged the stream too costly, by libvorbis: both refuse the same headers. What the counter
// accepts, libvorbis sets up and, while the packets' worst costs fit the whole-decode bound (as
// they do for a sound kept in memory), decodes packet by packet: an input it loops on, crashes on
// or spends seconds on is a finding. libvorbis's heap stays within a fifth above the bytes
// counted, and each audio packet's block size is what libvorbis finds.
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

constexpr std::size_t kMostPackets = 256;

std::vector<std::span<const std::uint8_t>> Packets(const std::uint8_t* data, std::size_t size) {
  std::vector<std::span<const std::uint8_t>> packets;
  if (size == 0) return packets;
  const std::size_t count = std::min<std::size_t>(data[0] + 1u, kMostPackets);
  std::size_t at = 1;
  std::vector<std::size_t> sizes;
  while (sizes.size() + 1 < count) {
    std::size_t laced = 0;
    while (at < size && data[at] == 255) laced += data[at++];
    if (at == size) return packets;
    sizes.push_back(laced + data[at++]);
  }
  for (const std::size_t packet : sizes) {
    if (packet > size - at) return packets;
    packets.emplace_back(data + at, packet);
    at += packet;
  }
  packets.emplace_back(data + at, size - at);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<std::span<const std::uint8_t>> packets = Packets(data, size);
  if (packets.size() < 3) return 0;
  VorbisStreamHeaders stream;
  bool headersRead = true;
  long long grown = 0;
  // The watch is closed before the bound is checked.
  {
    LargestAllocationWatch heap;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    for (std::size_t i = 0; i < 3 && headersRead; ++i) {
      const VorbisHeaderVerdict verdict = CheckVorbisPacket(packets[i], &stream);
      // libvorbis never sees what the counter finds too costly.
      if (verdict == VorbisHeaderVerdict::kTooCostly) {
        headersRead = false;
        break;
      }
      ogg_packet packet = AsOggPacket(packets[i], static_cast<long>(i));
      const bool libvorbisRead = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
      // A packet that is no header of the kind libvorbis wants next is refused by it and passed
      // over by the counter.
      const std::uint8_t kinds[] = {1, 3, 5};
      const bool header = packets[i].size() >= 7 && packets[i][0] == kinds[i] &&
                          std::memcmp(&packets[i][1], "vorbis", 6) == 0;
      if (header && libvorbisRead != (verdict == VorbisHeaderVerdict::kFits)) __builtin_trap();
      headersRead = libvorbisRead;
    }
    long long decodeSteps = 0;
    for (std::size_t i = 3; i < packets.size(); ++i)
      decodeSteps += VorbisAudioPacketSteps(packets[i], stream);
    if (headersRead) {
      if (!stream.setUp) __builtin_trap();
      vorbis_dsp_state dsp;
      if (decodeSteps <= kVorbisDecodeStepsMax && vorbis_synthesis_init(&dsp, &info) == 0) {
        vorbis_block block;
        vorbis_block_init(&dsp, &block);
        for (std::size_t i = 3; i < packets.size(); ++i) {
          ogg_packet packet = AsOggPacket(packets[i], static_cast<long>(i));
          const long blockSize = vorbis_packet_blocksize(&info, &packet);
          if (VorbisPacketBlockSize(packets[i], stream) != (blockSize > 0 ? blockSize : -1))
            __builtin_trap();
          if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dsp, &block);
          float** pcm = nullptr;
          const int samples = vorbis_synthesis_pcmout(&dsp, &pcm);
          if (samples > 0) vorbis_synthesis_read(&dsp, samples);
        }
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
      }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    grown = static_cast<long long>(heap.PeakGrowth());
  }
  // The counter's bound holds libvorbis to it.
  if (headersRead && grown > stream.cost.bytes + stream.cost.bytes / 5) __builtin_trap();
  return 0;
}
