// Whole files of kinds that hold no video, made by the tests: a zip archive, a gzip file, a PDF,
// the head of this test program (an ELF executable) and a PNG picture.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostile_pictures.h"

namespace non_video {

struct NamedFile {
  const char* name;
  std::string bytes;
};

inline void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A zip of one stored file: its local header, its data, the central directory and its end.
inline std::string Zip(const std::string& name, const std::string& data) {
  const std::uint32_t crc = hostile::PngCrc(data);  // zip's CRC is PNG's
  std::string local = "PK\x03\x04";
  PutLittleEndian(local, 20, 2);      // version needed
  local.append(2 + 2 + 2 + 2, '\0');  // flags, stored, time, date
  PutLittleEndian(local, crc, 4);
  PutLittleEndian(local, static_cast<std::uint32_t>(data.size()), 4);
  PutLittleEndian(local, static_cast<std::uint32_t>(data.size()), 4);
  PutLittleEndian(local, static_cast<std::uint32_t>(name.size()), 2);
  PutLittleEndian(local, 0, 2);
  local += name + data;
  std::string central = "PK\x01\x02";
  PutLittleEndian(central, 20, 2);  // made by
  PutLittleEndian(central, 20, 2);
  central.append(2 + 2 + 2 + 2, '\0');
  PutLittleEndian(central, crc, 4);
  PutLittleEndian(central, static_cast<std::uint32_t>(data.size()), 4);
  PutLittleEndian(central, static_cast<std::uint32_t>(data.size()), 4);
  PutLittleEndian(central, static_cast<std::uint32_t>(name.size()), 2);
  central.append(2 + 2 + 2 + 2 + 4 + 4, '\0');  // extra, comment, disk, attributes, offset
  central += name;
  std::string end = "PK\x05\x06";
  end.append(2 + 2, '\0');
  PutLittleEndian(end, 1, 2);
  PutLittleEndian(end, 1, 2);
  PutLittleEndian(end, static_cast<std::uint32_t>(central.size()), 4);
  PutLittleEndian(end, static_cast<std::uint32_t>(local.size()), 4);
  PutLittleEndian(end, 0, 2);
  return local + central + end;
}

// A gzip file whose deflate stream is one stored block.
inline std::string Gzip(const std::string& data) {
  std::string out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += '\x01';
  PutLittleEndian(out, static_cast<std::uint32_t>(data.size()), 2);
  PutLittleEndian(out, static_cast<std::uint32_t>(~data.size()), 2);
  out += data;
  PutLittleEndian(out, hostile::PngCrc(data), 4);
  PutLittleEndian(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

inline std::string Pdf() {
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
         "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

inline std::string ExecutableHead() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string head(4096, '\0');
  self.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(self.gcount()));
  return head;
}

inline std::vector<NamedFile> Files() {
  const std::string text = "Nothing here moves.\n";
  return {{"archive.zip", Zip("notes.txt", text)},
          {"notes.gz", Gzip(text)},
          {"paper.pdf", Pdf()},
          {"program.elf", ExecutableHead()},
          {"picture.png", hostile::BlankPng(64, 64, PNG_COLOR_TYPE_RGB, 8)}};
}

}  // namespace non_video
