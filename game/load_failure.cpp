// Telling a missing file of the game's from one that cannot be read and from a damaged one.
#include "game/load_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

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
    struct stat st;
    if (stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode) && OpenError(archive.c_str()) == 0)
      return archive;
  }
  return "";
}

}  // namespace

LoadFailureCause FindLoadFailureCause(const char* path, bool archivesToo) {
  if (archivesToo) {
    std::string archive = ArchiveFor(path);
    if (!archive.empty()) return {LoadFailureKind::Damaged, "", std::move(archive)};
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    // A folder on the way that cannot be searched hides the file rather than removes it.
    if (errno == ENOENT || errno == ENOTDIR) return {LoadFailureKind::Missing, "", ""};
    return {LoadFailureKind::Unreadable, std::strerror(errno), ""};
  }
  if (S_ISDIR(st.st_mode)) return {LoadFailureKind::Unreadable, std::strerror(EISDIR), ""};
  if (const int error = OpenError(path); error != 0)
    return {LoadFailureKind::Unreadable, std::strerror(error), ""};
  return {LoadFailureKind::Damaged, "", ""};
}
