// Reads the folder kvapack packs. Each folder is opened from the one before it without following a
// symbolic link, so what is packed lies in the folder whatever links it holds or gains meanwhile,
// and no path grows past what the system takes however deep the folder goes.
#include "tools/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/win32/file_path.h"
#include "system/atomic_file.h"
#include "system/text_helpers.h"

namespace fs = std::filesystem;

std::string ErrorReason(int error) {
  if (error == ENAMETOOLONG) return "the path, or a name in it, is longer than the system takes";
  return std::strerror(error);
}

bool ReadWholeFile(int at, const char* path, bool followLink, std::uint64_t limit,
                   std::vector<std::uint8_t>& bytes) {
  // Opened without waiting, since opening a named pipe waits for a writer that may never come;
  // read with waits once it is known to be a regular file.
  const int fd =
      openat(at, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  else if (static_cast<std::uint64_t>(st.st_size) > limit)
    error = EFBIG;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  bytes.clear();
  std::uint8_t buffer[65536];
  // A file that grows meanwhile is read no further than its bound.
  while (error == 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > limit) error = EFBIG;
  }
  close(fd);
  errno = error;
  return error == 0;
}

namespace {

FILETIME ToFileTime(const struct timespec& t) {
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// What an entry that is neither a regular file nor a folder is, in a user's words.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "neither a file nor a folder";
}

struct Identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool Is(const struct stat& st) const {
    return known && st.st_dev == device && st.st_ino == inode;
  }
};

Identity IdentityOf(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

// The names of an open folder but "." and "..", in byte order; false with errno set when it
// cannot be read. The folder stays open for the caller.
bool ReadNames(int folder, std::vector<std::string>& names) {
  const int copy = dup(folder);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (!dir) {
    const int error = errno;
    if (copy >= 0) close(copy);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

class FolderReader {
 public:
  FolderReader(const fs::path& archive, std::vector<ArchiveWriterFile>& files)
      : archive_(IdentityOf(archive.c_str())),
        archiveFolder_(IdentityOf(archive.has_parent_path() ? archive.parent_path().c_str() : ".")),
        archiveName_(archive.filename().string()),
        files_(files) {}

  bool Run(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      Refuse(folder.string() + " is not a folder");
      return false;
    }
    if (fd < 0) return Refuse("cannot read " + folder.string() + ": " + ErrorReason(errno));
    ReadFolder(fd, folder, "", 0);
    close(fd);
    return ok_;
  }

 private:
  // The entries of the open folder `fd`, shown to the user as `shown`, whose path in the archive
  // is `inside` (code page 932) and has `depth` parts.
  void ReadFolder(int fd, const fs::path& shown, const std::string& inside, std::size_t depth) {
    std::vector<std::string> names;
    if (!ReadNames(fd, names)) {
      Refuse("cannot read " + shown.string() + ": " + ErrorReason(errno));
      return;
    }
    struct stat self;
    const bool holdsArchive = fstat(fd, &self) == 0 && archiveFolder_.Is(self);
    for (const std::string& name : names) {
      const fs::path path = shown / name;
      // Whatever kvapack packs it also unpacks, and the engine opens.
      if (depth + 1 > kArchivePathPartsMax) {
        Refuse(path.string() + " lies " + TooDeep());
        continue;
      }
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Refuse("cannot read " + path.string() + ": " + ErrorReason(errno));
        continue;
      }
      // The archive, told by its identity whatever path leads to it, so that packing again gives
      // the same archive; and what a killed pack left beside it.
      if (archive_.Is(st) ||
          (holdsArchive && IsAtomicWriteTemporaryOf(name.c_str(), archiveName_.c_str())))
        continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        Refuse(path.string() + " is " + KindOf(st.st_mode) + "; pack takes only files and folders");
        continue;
      }
      ArchiveWriterFile file;
      if (!NameInArchive(path, name, inside, file.path)) continue;
      file.lastWriteTime = file.creationTime = ToFileTime(st.st_mtim);
      if (S_ISDIR(st.st_mode)) {
        file.folder = true;
        files_.push_back(std::move(file));
        const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
          Refuse("cannot read " + path.string() + ": " + ErrorReason(errno));
          continue;
        }
        // A copy: the entries read below it may move the list's storage.
        const std::string folderInside = files_.back().path;
        ReadFolder(inner, path, folderInside, depth + 1);
        close(inner);
        continue;
      }
      if (static_cast<std::uint64_t>(st.st_size) > kEntryBytesMax) {
        Refuse(path.string() + " " + kEntryTooLarge);
        continue;
      }
      if (!ReadWholeFile(fd, name.c_str(), false, kEntryBytesMax, file.bytes)) {
        Refuse("cannot read " + path.string() + ": " + ErrorReason(errno));
        continue;
      }
      if (!(st.st_mode & S_IWUSR)) file.attributes |= FILE_ATTRIBUTE_READONLY;
      files_.push_back(std::move(file));
    }
  }

  // The entry's path in the archive, or false with the entry refused when the engine could not
  // tell it from another or from a path of more parts.
  bool NameInArchive(const fs::path& path, const std::string& name, const std::string& inside,
                     std::string& out) {
    if (name.find('\\') != std::string::npos)
      return Refuse(path.string() +
                    " has a \\ in its name, which the engine reads as a folder "
                    "separator");
    std::string converted;
    if (!ConvertUtf8ToAnsi(name, converted))
      return Refuse(path.string() + " has no code page 932 name");
    out = inside.empty() ? converted : inside + "\\" + converted;
    // Two names of one folder may have one code page 932 form.
    const auto [first, added] = named_.emplace(out, path);
    if (!added)
      return Refuse(path.string() + " has the code page 932 name of " + first->second.string());
    // The archive's look-up folds ASCII letters (not those of a double-byte character) to upper
    // case, in the name it is asked for and in the names it holds: of two names that differ only
    // so, one would never be found.
    std::string folded(out.size(), '\0');
    MakeArchiveSearchForm(out.data(), out.size(), kCodePageKindShiftJis,
                          reinterpret_cast<std::uint8_t*>(folded.data()));
    const auto [same, fresh] = folded_.emplace(folded, path);
    if (!fresh)
      return Refuse(path.string() + " differs from " + same->second.string() +
                    " only in case, which the engine's archive look-up ignores");
    return true;
  }

  bool Refuse(const std::string& message) {
    std::fprintf(stderr, "kvapack: %s\n", message.c_str());
    ok_ = false;
    return false;
  }

  const Identity archive_;
  const Identity archiveFolder_;
  const std::string archiveName_;
  std::vector<ArchiveWriterFile>& files_;
  std::map<std::string, fs::path> named_;   // each entry's path in the archive, and its file
  std::map<std::string, fs::path> folded_;  // the same paths as the archive's look-up folds them
  bool ok_ = true;
};

}  // namespace

bool ReadFolderTree(const fs::path& folder, const fs::path& archive,
                    std::vector<ArchiveWriterFile>& files) {
  return FolderReader(archive, files).Run(folder);
}
