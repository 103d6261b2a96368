// Whole-file writes through a synced temporary file and a rename.
#include "system/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A temporary is ".", the file's name, ".partial-" and six letters or digits: a name nobody gives
// a file of their own, that says whose it is.
constexpr std::string_view kTemporaryMark = ".partial-";
constexpr std::size_t kTemporaryLetters = 6;

// What stands for the file's name in its temporaries: the name itself, or for one too long to
// take the rest within the file system's limit on one name, as much of it as fits and a check of
// the whole name. Without that a file whose name is near the limit could never be written, and two
// long names alike at the start would share their temporaries.
std::string TemporaryStemOf(std::string_view name) {
  constexpr std::size_t kLongest = NAME_MAX - 1 - kTemporaryMark.size() - kTemporaryLetters;
  if (name.size() <= kLongest) return std::string(name);
  std::uint64_t check = 0xCBF29CE484222325u;  // FNV-1a
  for (const char c : name) check = (check ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(check));
  return std::string(name.substr(0, kLongest - 1 - 16)) + "~" + hex;
}

bool IsTemporaryOf(std::string_view candidate, std::string_view stem) {
  if (candidate.size() != 1 + stem.size() + kTemporaryMark.size() + kTemporaryLetters) return false;
  if (candidate[0] != '.' || candidate.substr(1, stem.size()) != stem) return false;
  if (candidate.substr(1 + stem.size(), kTemporaryMark.size()) != kTemporaryMark) return false;
  for (const char c : candidate.substr(1 + stem.size() + kTemporaryMark.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// A fresh temporary name for the stem: six letters or digits that differ from call to call.
std::string TemporaryNameFor(std::string_view stem) {
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
           (++calls * 0x9E3779B97F4A7C15u);
  }
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string temporary = ".";
  temporary += stem;
  temporary += kTemporaryMark;
  for (std::size_t i = 0; i < kTemporaryLetters; ++i, bits /= kLetters.size())
    temporary += kLetters[bits % kLetters.size()];
  return temporary;
}

// Creates a temporary of the file in the folder, never through an existing name or link; its
// descriptor and name, or -1 with errno.
int CreateTemporary(int folder, std::string_view stem, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryNameFor(stem);
    const int fd =
        openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A temporary as CreateTemporary makes it, locked. Between its making and its lock a writer
// removing leftovers can lock and remove it: the lock then holds a file its name no longer leads
// to, and a fresh temporary is made. On a file system that gives no locks it is written unlocked.
int CreateLockedTemporary(int folder, std::string_view stem, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = CreateTemporary(folder, stem, temporary);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 &&
        fstatat(folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    const int error = errno;
    close(fd);
    errno = error;
  }
  return -1;
}

// A write ended by a kill leaves its temporary behind; a later write to the same file that asks
// for it removes such leftovers, and only those of that file. A writer holds its temporary locked
// until it is renamed, so one still being written (by another process) is left alone.
void RemoveStaleTemporaries(int folder, std::string_view stem) {
  // A listing of its own: one shared with `folder` would go on from where an earlier one ended.
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = fdopendir(listed);
  if (!dir) {
    close(listed);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, stem)) continue;
    const int fd = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(folder, entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

int WriteThroughTemporary(int folder, const char* name, std::span<const std::uint8_t> bytes,
                          StaleTemporaries stale) {
  const std::string stem = TemporaryStemOf(name);
  if (stale == StaleTemporaries::kRemove) RemoveStaleTemporaries(folder, stem);
  std::string temporary;
  const int fd = CreateLockedTemporary(folder, stem, temporary);
  if (fd < 0) return -1;
  // The new file keeps the permissions of the one it replaces; a new one is readable by all.
  struct stat previous;
  const mode_t mode = fstatat(folder, name, &previous, 0) == 0 ? (previous.st_mode & 07777) : 0644;
  const bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0 &&
                  renameat(folder, temporary.c_str(), folder, name) == 0;
  int savedErrno = errno;
  int result = -1;
  if (!ok) {
    unlinkat(folder, temporary.c_str(), 0);
  } else if (fsync(folder) == 0 || errno == EINVAL) {
    // The folder's record of the rename is made durable too. File systems that cannot sync a
    // folder say so with EINVAL; the rename is then as durable as that file system makes it.
    result = 0;
  } else {
    savedErrno = errno;
  }
  // Closed, and so unlocked, only now: up to its rename it is a temporary that a write removing
  // leftovers would otherwise take for one. Its bytes reached the disk with its sync, so the close
  // has nothing left to report.
  close(fd);
  errno = savedErrno;
  return result;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsAtomicWriteTemporaryOf(const char* candidate, const char* name) {
  return IsTemporaryOf(candidate, TemporaryStemOf(name));
}

int WriteFileAtomicallyAt(int folder, const char* name, std::span<const std::uint8_t> bytes,
                          StaleTemporaries stale) {
  // A write past the file-size limit raises SIGXFSZ at the writing thread, and by default that
  // ends the program without a word. Held off here, the write fails with EFBIG instead, and the
  // signal it raised is taken back before the caller's mask returns, unless the caller held it
  // off itself.
  sigset_t fileSizeSignal, callerMask;
  sigemptyset(&fileSizeSignal);
  sigaddset(&fileSizeSignal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &fileSizeSignal, &callerMask);
  const int result = WriteThroughTemporary(folder, name, bytes, stale);
  const int savedErrno = errno;
  if (result != 0 && savedErrno == EFBIG && !sigismember(&callerMask, SIGXFSZ)) {
    const timespec noWait{};
    while (sigtimedwait(&fileSizeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  errno = savedErrno;
  return result;
}

int WriteFileAtomically(const char* path, std::span<const std::uint8_t> bytes,
                        StaleTemporaries stale) {
  const std::string whole = path;
  const int folder = open(FolderOf(whole).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  const int result = WriteFileAtomicallyAt(folder, NameOf(whole).c_str(), bytes, stale);
  const int savedErrno = errno;
  close(folder);
  errno = savedErrno;
  return result;
}
