// The pass over an Ogg Vorbis file that comes before libvorbisfile opens it: every page from the
// first to the last, in order, so that the headers of every Vorbis stream of every link are judged
// against the set-up bounds before libvorbis sees any of them, the file's samples are counted as
// libvorbisfile counts them, and so is what decoding each audio packet it decodes costs. The pages
// it finds make the view libvorbisfile reads the file through (media/ogg_page_view.h): wherever
// libvorbisfile starts to read a link's headers, it gathers them from pages the walk gathered them
// from, in the same way.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "media/ogg_page_view.h"
#include "media/sound_decoder.h"
#include "platform/costs/ogg_capture_cost.h"
#include "platform/costs/vorbis_setup_cost.h"

namespace {

constexpr int kReadBytes = 65536;
// libvorbisfile takes a file for Ogg only when a page begins within its first 64 KiB, and for
// Vorbis only when its first link begins a Vorbis stream.
constexpr std::int64_t kFirstPageWithin = 65536;
// Streams that begin one link (an Ogg Skeleton, a video, its sound and subtitle tracks): no muxer
// writes this many, and libvorbisfile looks each new one up among all before it.
constexpr int kStreamsInLinkMax = 64;

struct LinkStream {
  ogg_stream_state state;
  int serial = 0;
  bool vorbis = false;
  bool decoded = false;   // the link's first Vorbis stream: the one libvorbisfile decodes
  bool done = false;      // nothing more of it is read
  bool costed = false;    // what its headers cost has joined the file's
  bool dataSeen = false;  // a page after its headers was read
  int headerPackets = 0;
  VorbisStreamHeaders headers;
  // The first sample's number, from the first page after the headers that gives a granule
  // position, less the samples of the packets up to it; and the last page's granule position.
  bool offsetFound = false;
  int lastBlock = -1;
  std::int64_t counted = 0;
  std::int64_t offset = 0;
  std::int64_t lastGranule = -1;
  // Its audio packets decoded, each at its mode's worst.
  long long decodeSteps = 0;
};

struct LinkWalk {
  std::array<LinkStream, kStreamsInLinkMax> streams;
  int streamCount = 0;
  std::int64_t offset = 0;  // of the next page
  int links = 0;
  bool inBody = false;  // a page that begins no stream was seen: the next that does begins a link
  bool vorbisInLink = false;
  // Every Vorbis stream's headers and codebook tables with the largest decoder; every stream's
  // steps.
  VorbisSetupCost cost;
  std::int64_t totalSamples = 0;
  long long decodeSteps = 0;        // of every decoded stream's audio packets
  std::int64_t pageViewOffset = 0;  // where the page being read lies in the view
  // The first link's channels and rate, which every link shown must keep.
  int channels = 0;
  long long rate = 0;
  std::int64_t linkViewOffset = 0;  // and the link's first page
  bool refused = false;             // past the bounds
  bool unopened = false;            // no Ogg Vorbis file for libvorbisfile
  // Where the view ends, before a link or a page that libvorbisfile cannot read (or, opened with a
  // seek, would not read soundly): the walk reads no further. -1 while it goes on.
  std::int64_t viewEnd = -1;
};

void StopBefore(LinkWalk& walk, std::int64_t viewOffset) {
  if (walk.viewEnd < 0) walk.viewEnd = viewOffset;
}

LinkStream* FindStream(LinkWalk& walk, int serial) {
  for (int i = 0; i < walk.streamCount; ++i)
    if (walk.streams[i].serial == serial) return &walk.streams[i];
  return nullptr;
}

// A stream's headers are read, or as many of them as libvorbis will take: what they cost joins the
// file's, whether it reads them whole or not.
void AddStreamCost(LinkWalk& walk, LinkStream& stream) {
  if (stream.costed) return;
  stream.costed = true;
  if (!VorbisSetupFits(stream.headers.cost)) walk.refused = true;
  walk.cost = ChainVorbisSetupCosts(walk.cost, stream.headers.cost);
  if (!VorbisChainFits(walk.cost)) walk.refused = true;
}

// A link ends. libvorbisfile gathers a stream's headers from every page of its serial number
// until it has them all, past the end of the link too, wherever it started to read the link; a
// stream whose headers the link does not hold whole ends what libvorbisfile is shown.
void EndLink(LinkWalk& walk) {
  for (int i = 0; i < walk.streamCount; ++i) {
    LinkStream& stream = walk.streams[i];
    if (stream.vorbis && !stream.done && stream.headerPackets < 3) {
      AddStreamCost(walk, stream);
      StopBefore(walk, walk.linkViewOffset);
    }
  }
  const bool shown = walk.viewEnd < 0 || walk.viewEnd > walk.linkViewOffset;
  for (int i = 0; i < walk.streamCount; ++i) {
    LinkStream& stream = walk.streams[i];
    if (shown && stream.decoded && stream.headers.setUp) {
      const std::int64_t offset =
          std::max<std::int64_t>(0, stream.offsetFound ? stream.offset : stream.counted);
      const std::int64_t samples = std::max<std::int64_t>(0, stream.lastGranule - offset);
      walk.totalSamples =
          samples > INT64_MAX - walk.totalSamples ? INT64_MAX : walk.totalSamples + samples;
      walk.decodeSteps =
          std::min(walk.decodeSteps, LLONG_MAX - stream.decodeSteps) + stream.decodeSteps;
    }
    ogg_stream_clear(&stream.state);
  }
  walk.streamCount = 0;
  walk.vorbisInLink = false;
}

// A stream whose headers libvorbis refuses: the link it decodes is where the decoding ends.
void GiveUpHeaders(LinkWalk& walk, LinkStream& stream) {
  AddStreamCost(walk, stream);
  stream.done = true;
  if (stream.decoded) StopBefore(walk, walk.linkViewOffset);
}

void TakeHeader(LinkWalk& walk, LinkStream& stream, const ogg_packet& packet) {
  const VorbisHeaderVerdict verdict =
      CheckVorbisPacket({packet.packet, static_cast<std::size_t>(packet.bytes)}, &stream.headers);
  ++stream.headerPackets;
  if (verdict == VorbisHeaderVerdict::kTooCostly) {
    walk.refused = true;
    return;
  }
  const bool expected = stream.headerPackets == 2 ? stream.headers.commented : stream.headers.setUp;
  if (verdict != VorbisHeaderVerdict::kFits || !expected) {
    GiveUpHeaders(walk, stream);
    return;
  }
  if (stream.headerPackets < 3) return;
  AddStreamCost(walk, stream);
  if (!stream.decoded) stream.done = true;
}

// Audio packets before the first granule position count back to the first sample, as
// libvorbisfile counts them: each pair of blocks overlaps by half of each.
void CountPacket(LinkStream& stream, const ogg_packet& packet) {
  const int block = VorbisPacketBlockSize({packet.packet, static_cast<std::size_t>(packet.bytes)},
                                          stream.headers);
  if (block < 0) return;
  if (stream.lastBlock != -1) stream.counted += (stream.lastBlock + block) >> 2;
  stream.lastBlock = block;
}

void TakePackets(LinkWalk& walk, LinkStream& stream) {
  ogg_packet packet;
  int result = 0;
  while (!stream.done && !walk.refused && (result = ogg_stream_packetout(&stream.state, &packet))) {
    if (stream.headerPackets < 3) {
      if (result < 0)
        GiveUpHeaders(walk, stream);
      else
        TakeHeader(walk, stream, packet);
    } else if (result > 0) {
      const long long steps = VorbisAudioPacketSteps(
          {packet.packet, static_cast<std::size_t>(packet.bytes)}, stream.headers);
      stream.decodeSteps = std::min(stream.decodeSteps, LLONG_MAX - steps) + steps;
      if (!stream.offsetFound) CountPacket(stream, packet);
    }
  }
}

// Whether the page begins a Vorbis stream for libvorbisfile: its first packet, whole on the page,
// is marked as the stream's first and names itself a Vorbis identification header.
bool BeginsVorbisStream(ogg_page& page) {
  ogg_stream_state scratch;
  ogg_stream_init(&scratch, ogg_page_serialno(&page));
  ogg_stream_pagein(&scratch, &page);
  ogg_packet first;
  const bool begins = ogg_stream_packetout(&scratch, &first) == 1 && first.b_o_s &&
                      first.bytes >= 7 && first.packet[0] == 1 &&
                      std::memcmp(first.packet + 1, "vorbis", 6) == 0;
  ogg_stream_clear(&scratch);
  return begins;
}

void BeginStream(LinkWalk& walk, ogg_page& page) {
  if (walk.inBody || walk.links == 0) {
    EndLink(walk);
    if (walk.viewEnd >= 0) return;
    walk.inBody = false;
    walk.linkViewOffset = walk.pageViewOffset;
    ++walk.links;
  }
  const int serial = ogg_page_serialno(&page);
  const bool vorbis = BeginsVorbisStream(page);
  LinkStream* stream = FindStream(walk, serial);
  // libvorbisfile takes a page of a stream whose headers it is still gathering into that stream,
  // whether it begins a stream or not; a first header there ends the stream's headers instead.
  if (stream != nullptr && stream->vorbis && !stream->done && stream->headerPackets < 3) {
    if (!vorbis) {
      ogg_stream_pagein(&stream->state, &page);
      TakePackets(walk, *stream);
      return;
    }
    GiveUpHeaders(walk, *stream);
    if (walk.viewEnd >= 0) return;
  }
  if (stream != nullptr) {
    ogg_stream_reset_serialno(&stream->state, serial);
  } else if (walk.streamCount == kStreamsInLinkMax) {
    walk.refused = true;
    return;
  } else {
    stream = &walk.streams[walk.streamCount++];
    ogg_stream_init(&stream->state, serial);
  }
  const ogg_stream_state state = stream->state;
  *stream = LinkStream{};
  stream->state = state;
  stream->serial = serial;
  stream->lastGranule = ogg_page_granulepos(&page);
  ogg_stream_pagein(&stream->state, &page);
  ogg_packet first;
  if (!vorbis || ogg_stream_packetout(&stream->state, &first) != 1) {
    stream->done = true;
    return;
  }
  // The link's first such stream is the one libvorbisfile decodes, whether its headers are read
  // or refused.
  stream->vorbis = true;
  stream->headerPackets = 1;
  stream->decoded = !walk.vorbisInLink;
  walk.vorbisInLink = true;
  if (CheckVorbisPacket({first.packet, static_cast<std::size_t>(first.bytes)}, &stream->headers) !=
          VorbisHeaderVerdict::kFits ||
      !stream->headers.identified) {
    GiveUpHeaders(walk, *stream);
    return;
  }
  // A sound has one format, which libvorbisfile would keep reading a later link in and a seek
  // into it would end at: the sound ends before a link in another, read on into or sought into.
  if (stream->decoded && walk.links == 1) {
    walk.channels = stream->headers.channels;
    walk.rate = stream->headers.rate;
  } else if (stream->decoded &&
             (stream->headers.channels != walk.channels || stream->headers.rate != walk.rate)) {
    stream->done = true;
    StopBefore(walk, walk.linkViewOffset);
    return;
  }
  TakePackets(walk, *stream);
}

void TakePage(LinkWalk& walk, ogg_page& page) {
  if (walk.links == 0 && (walk.offset >= kFirstPageWithin || !ogg_page_bos(&page))) {
    walk.unopened = true;
    return;
  }
  if (ogg_page_bos(&page)) {
    BeginStream(walk, page);
    return;
  }
  if (walk.links == 1 && !walk.inBody && !walk.vorbisInLink) {
    walk.unopened = true;
    return;
  }
  walk.inBody = true;
  LinkStream* stream = FindStream(walk, ogg_page_serialno(&page));
  // libvorbisfile takes a page of no stream the link began for the start of the next link.
  if (stream == nullptr) {
    StopBefore(walk, walk.pageViewOffset);
    return;
  }
  if (!stream->vorbis) return;
  // Its search for the page before a sample (ov_pcm_seek_page) reads a packet it never got, and
  // may run on without end, where the first page after the headers of the stream it decodes goes
  // on with a packet begun before: the sound must begin on a page of its own.
  if (stream->decoded && stream->headerPackets >= 3 && !stream->dataSeen) {
    stream->dataSeen = true;
    if (ogg_page_continued(&page)) {
      StopBefore(walk, walk.linkViewOffset);
      return;
    }
  }
  stream->lastGranule = ogg_page_granulepos(&page);
  if (stream->done) return;
  // The page that ends the headers gives no first sample; the ones after it do.
  const bool counting = stream->headerPackets >= 3;
  ogg_stream_pagein(&stream->state, &page);
  TakePackets(walk, *stream);
  if (counting && !stream->offsetFound && ogg_page_granulepos(&page) != -1) {
    stream->offset = ogg_page_granulepos(&page) - stream->counted;
    stream->offsetFound = true;
  }
}

}  // namespace

int WalkOggVorbisLinks(const StreamRecord* stream, std::int64_t* totalSamples, OggPageView* view,
                       long long* decodeSteps) {
  const StreamOps& ops = stream->ops;
  ops.seek(stream->handle, 0, 0);
  auto walk = std::make_unique<LinkWalk>();
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  OggCaptureCount captures;
  while (!walk->refused && !walk->unopened && walk->viewEnd < 0) {
    char* buffer = ogg_sync_buffer(&sync, kReadBytes);
    const std::size_t read =
        buffer == nullptr ? 0 : ops.read(buffer, 1, kReadBytes, stream->handle);
    if (read == 0 || read > static_cast<std::size_t>(kReadBytes)) break;
    // The sync would check the pages the capture patterns in them claim.
    if (!CountOggCaptures(&captures, buffer, read)) {
      walk->refused = true;
      break;
    }
    ogg_sync_wrote(&sync, static_cast<long>(read));
    ogg_page page;
    long bytes = 0;
    while (!walk->refused && !walk->unopened && walk->viewEnd < 0 &&
           (bytes = ogg_sync_pageseek(&sync, &page)) != 0) {
      if (bytes > 0) {
        walk->pageViewOffset = AddOggPageViewPage(view, walk->offset, bytes);
        TakePage(*walk, page);
      }
      walk->offset += bytes > 0 ? bytes : -bytes;
    }
    if (walk->links == 0 && walk->offset >= kFirstPageWithin) walk->unopened = true;
  }
  EndLink(*walk);
  ogg_sync_clear(&sync);
  ops.seek(stream->handle, 0, 0);
  if (walk->viewEnd >= 0) EndOggPageView(view, walk->viewEnd);
  *totalSamples = walk->totalSamples;
  *decodeSteps = walk->decodeSteps;
  if (walk->refused) return kSoundDecoderTooCostly;
  return walk->unopened || GetOggPageViewSize(view) == 0 ? -1 : 0;
}
