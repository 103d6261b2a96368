// Telling a missing file of the game's from one that cannot be read and from a damaged one.
#include "game/load_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// 0 when the file opens for reading, else the errno of the failure.
int OpenError(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return errno;
  std::fclose(file);
  return 0;
}

// The archive that the engine would read `path` from: the first of its folders, from the
// outermost, whose archive is there and opens.
std::string ArchiveFor(std::string_view path) {
  for (std::size_t end = path.find('/'); end != std::string_view::npos;
       end = path.find('/', end + 1)) {
    std::string archive = std::string(path.substr(0, end)) + ".kva";
    std::error_code error;
    if (fs::is_regular_file(archive, error) && OpenError(archive.c_str()) == 0) return archive;
  }
  return "";
}

}  // namespace

LoadFailureCause FindLoadFailureCause(const char* path, bool archivesToo) {
  if (archivesToo) {
    std::string archive = ArchiveFor(path);
    if (!archive.empty()) return {LoadFailureKind::Damaged, "", std::move(archive)};
  }
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Neither the file nor a folder on its way is there (a file in a folder's place included).
  if (status.type() == fs::file_type::not_found) return {LoadFailureKind::Missing, "", ""};
  if (error) return {LoadFailureKind::Unreadable, error.message(), ""};
  if (status.type() == fs::file_type::directory)
    return {LoadFailureKind::Unreadable, std::make_error_code(std::errc::is_a_directory).message(),
            ""};
  if (const int openError = OpenError(path); openError != 0)
    return {LoadFailureKind::Unreadable, std::strerror(openError), ""};
  return {LoadFailureKind::Damaged, "", ""};
}
