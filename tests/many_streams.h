// Containers made by the tests byte by byte: Matroska elements and files of one video track and
// any number of sound tracks, Ogg pages (with their checksums) and files of a Theora stream and
// any number of Opus streams, QuickTime boxes and AVI chunks and files of any number of tracks.
// Only their headers: what names the streams, not what they hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace many_streams {

using Bytes = std::vector<std::uint8_t>;

// An EBML element: its identifier (with its length marker, as written), an eight-byte size (or
// the size that says it is not known) and its data.
inline Bytes Element(std::uint32_t id, const Bytes& data, bool unknownSize = false) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) != 0) out.push_back(static_cast<std::uint8_t>(id >> shift));
  out.push_back(0x01);
  const std::uint64_t size = unknownSize ? 0x00FFFFFFFFFFFFFFull : data.size();
  for (int shift = 48; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes Unsigned(std::uint32_t id, std::uint32_t value) {
  return Element(id,
                 {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

inline Bytes Text(std::uint32_t id, const std::string& text) {
  return Element(id, Bytes(text.begin(), text.end()));
}

inline Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

constexpr std::uint32_t kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB,
                        kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966,
                        kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kCluster = 0x1F43B675,
                        kCues = 0x1C53BB6B, kVoid = 0xEC;

inline Bytes EbmlHeader() {
  return Element(0x1A45DFA3, Joined({Unsigned(0x4286, 1), Unsigned(0x42F7, 1), Unsigned(0x42F2, 4),
                                     Unsigned(0x42F3, 8), Text(0x4282, "matroska"),
                                     Unsigned(0x4287, 2), Unsigned(0x4285, 2)}));
}

// A 64 x 64 VP8 track, number 1.
inline Bytes VideoTrack() {
  return Element(
      kTrackEntry,
      Joined({Unsigned(0xD7, 1), Unsigned(0x73C5, 1), Unsigned(0x83, 1), Text(0x86, "V_VP8"),
              Element(0xE0, Joined({Unsigned(0xB0, 64), Unsigned(0xBA, 64)}))}));
}

// A track of 8 kHz mono 16-bit PCM.
inline Bytes SoundTrack(std::uint32_t number) {
  return Element(kTrackEntry,
                 Joined({Unsigned(0xD7, number), Unsigned(0x73C5, number), Unsigned(0x83, 2),
                         Text(0x86, "A_PCM/INT/LIT"),
                         Element(0xE1, Joined({Unsigned(0x9F, 1), Unsigned(0x6264, 16)}))}));
}

// The same whose frames are compressed with `algorithm` (-1: left unnamed, which names zlib) and
// `settings` (for header stripping, the bytes put back before each frame), its number after
// `before` void elements.
inline Bytes CompressedSoundTrack(std::uint32_t number, int algorithm, const Bytes& settings,
                                  int before = 0) {
  Bytes compression = settings.empty() ? Bytes{} : Element(0x4255, settings);
  if (algorithm >= 0)
    compression = Joined({Unsigned(0x4254, static_cast<std::uint32_t>(algorithm)), compression});
  Bytes entry;
  for (int i = 0; i < before; ++i) entry = Joined({entry, Element(kVoid, {})});
  return Element(kTrackEntry,
                 Joined({entry, Unsigned(0xD7, number), Unsigned(0x73C5, number), Unsigned(0x83, 2),
                         Text(0x86, "A_PCM/INT/LIT"),
                         Element(0xE1, Joined({Unsigned(0x9F, 1), Unsigned(0x6264, 16)})),
                         Element(0x6D80, Element(0x6240, Element(0x5034, compression)))}));
}

// A block of one frame of track `track`, at the time of its cluster.
inline Bytes SimpleBlock(std::uint8_t track, bool key, const Bytes& frame) {
  Bytes block = {static_cast<std::uint8_t>(0x80 | track), 0, 0,
                 static_cast<std::uint8_t>(key ? 0x80 : 0)};
  block.insert(block.end(), frame.begin(), frame.end());
  return Element(0xA3, block);
}

inline Bytes Cluster(std::uint32_t milliseconds, const Bytes& blocks) {
  return Element(kCluster, Joined({Unsigned(0xE7, milliseconds), blocks}));
}

// The track list of a video track and `soundTracks` sound tracks.
inline Bytes TrackList(int soundTracks) {
  Bytes entries = VideoTrack();
  for (int i = 0; i < soundTracks; ++i) {
    const Bytes track = SoundTrack(static_cast<std::uint32_t>(i + 2));
    entries.insert(entries.end(), track.begin(), track.end());
  }
  return Element(kTracks, entries);
}

// A Matroska file whose segment holds `children`.
inline Bytes Matroska(const Bytes& children) {
  return Joined({EbmlHeader(), Element(kSegment, children)});
}

inline std::uint32_t OggChecksum(const Bytes& page) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : page) {
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One Ogg page holding one packet of under 255 bytes; flag 2 begins its stream. A granule position
// of -1 says nothing of how far its stream has come.
inline Bytes OggPage(std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags,
                     const Bytes& packet, std::int64_t granule = 0) {
  Bytes page = {'O', 'g', 'g', 'S', 0, flags};
  for (int shift = 0; shift < 64; shift += 8)
    page.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> shift));
  for (const std::uint32_t field : {serial, sequence, 0u})
    for (int shift = 0; shift < 32; shift += 8)
      page.push_back(static_cast<std::uint8_t>(field >> shift));
  page.push_back(1);
  page.push_back(static_cast<std::uint8_t>(packet.size()));
  page.insert(page.end(), packet.begin(), packet.end());
  const std::uint32_t crc = OggChecksum(page);
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return page;
}

// A Theora identification header of 64 x 64 pixels.
inline Bytes TheoraIdentification() {
  Bytes header = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1, 0, 4, 0, 4, 0,
                  0,    64,  0,   0,   64,  0,   0,   0, 0, 0, 1, 0, 0, 0, 1};
  header.insert(header.end(), 10, 0);
  header.push_back(0x00);  // quality 0, key frames at most 64 apart, 4:2:0
  header.push_back(0xC0);
  return header;
}

inline Bytes OpusHead() {
  return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
}

// The pages that begin a Theora stream and `opusStreams` Opus streams.
inline Bytes OggBeginnings(int opusStreams) {
  Bytes out = OggPage(1, 0, 2, TheoraIdentification());
  for (int i = 0; i < opusStreams; ++i) {
    const Bytes page = OggPage(static_cast<std::uint32_t>(100 + i), 0, 2, OpusHead());
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// A QuickTime or MP4 box: its 32-bit size, then its type.
inline Bytes Box(const char (&type)[5], const Bytes& data) {
  const std::uint32_t size = static_cast<std::uint32_t>(data.size() + 8);
  Bytes out(size, 0);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::copy(type, type + 4, out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  return out;
}

inline Bytes FileTypeBox() {
  return Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
}

// A movie header of `tracks` track boxes (each only its track header).
inline Bytes MovieHeader(int tracks) {
  Bytes children = Box("mvhd", Bytes(100, 0));
  for (int i = 0; i < tracks; ++i)
    children = Joined({children, Box("trak", Box("tkhd", Bytes(84, 0)))});
  return Box("moov", children);
}

// An AVI chunk (padded to an even length) and list, little-endian.
inline Bytes Chunk(const char (&tag)[5], const Bytes& data) {
  const std::uint32_t size = static_cast<std::uint32_t>(data.size());
  Bytes out(tag, tag + 4);
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (size % 2 != 0) out.push_back(0);
  return out;
}

inline Bytes List(const char (&type)[5], const Bytes& data) {
  return Chunk("LIST", Joined({Bytes(type, type + 4), data}));
}

// An AVI header list: the main header, then `streams` stream lists (each a stream header and
// format of zeros).
inline Bytes AviHeaderList(int streams) {
  Bytes children = Chunk("avih", Bytes(56, 0));
  for (int i = 0; i < streams; ++i)
    children =
        Joined({children,
                List("strl", Joined({Chunk("strh", Bytes(56, 0)), Chunk("strf", Bytes(40, 0))}))});
  return List("hdrl", children);
}

// A RIFF AVI file of `chunks`.
inline Bytes Avi(const Bytes& chunks) {
  return Chunk("RIFF", Joined({Bytes{'A', 'V', 'I', ' '}, chunks}));
}

}  // namespace many_streams
