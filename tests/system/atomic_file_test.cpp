// Whole-file replacement: the new bytes or the old file, never anything in between, and a
// failure that says so.
#include "system/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "temp_folder.h"
#include "write_failures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class AtomicFileTest : public ::testing::Test {
 protected:
  // A test may take away the folder's write permission; the folder is removed with it back.
  void TearDown() override { chmod(dir_.c_str(), 0700); }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only the named files are in the folder: no temporary file was left behind.
  void ExpectOnly(std::initializer_list<const char*> names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, std::vector<std::string>(names.begin(), names.end()));
  }
  TempFolder folder_{"atomic"};
  const fs::path dir_ = folder_.path();
};

TEST_F(AtomicFileTest, ReplacesTheFileAndKeepsItsPermissions) {
  const fs::path path = dir_ / "save.sdt";
  std::ofstream(path) << "old";
  chmod(path.c_str(), 0640);
  const Bytes bytes = {'n', 'e', 'w', 0, 1};
  ASSERT_EQ(WriteFileAtomically(path.c_str(), bytes), 0);
  EXPECT_EQ(Read(path), std::string("new\0\1", 5));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_EQ(WriteFileAtomically((dir_ / "fresh").c_str(), {}), 0);
  EXPECT_EQ(Read(dir_ / "fresh"), "");
  ExpectOnly({"fresh", "save.sdt"});
}

TEST_F(AtomicFileTest, AFailedWriteKeepsThePreviousFileAndSaysWhy) {
  const fs::path path = dir_ / "save.sdt";
  std::ofstream(path) << "previous";
  const Bytes big(4096, 7);
  {
    writefail::FileSizeLimit full(100);  // the disk fills up part way through
    errno = 0;
    EXPECT_EQ(WriteFileAtomically(path.c_str(), big), -1);
    EXPECT_EQ(errno, EFBIG);
  }
  EXPECT_EQ(Read(path), "previous");
  ExpectOnly({"save.sdt"});

  fs::create_directory(dir_ / "folder");  // a folder where the file should go
  EXPECT_EQ(WriteFileAtomically((dir_ / "folder").c_str(), big), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(WriteFileAtomically((dir_ / "missing" / "x").c_str(), big), -1);
  EXPECT_EQ(errno, ENOENT);
  ExpectOnly({"folder", "save.sdt"});

  if (geteuid() != 0) {  // permissions do not bind root
    chmod(dir_.c_str(), 0500);
    EXPECT_EQ(WriteFileAtomically(path.c_str(), big), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(Read(path), "previous");
  }
}

// Whether a name has the pattern's form: each "?" a letter or digit, every other character itself.
bool HasForm(std::string_view name, std::string_view pattern) {
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] == '?' ? !std::isalnum(static_cast<unsigned char>(name[i]))
                          : name[i] != pattern[i])
      return false;
  return true;
}

// A write killed part way leaves its temporary behind: hidden, named after the file. Only a write
// of the same file that asks for it removes the leftover; a long name's leftover is its own, not
// that of another long name alike at the start.
TEST_F(AtomicFileTest, AWriteKilledPartWayLeavesATemporaryOnlyItsFileRemoves) {
  const std::string longName = std::string(240, 'n') + ".sdt";
  const std::string alike = std::string(240, 'n') + ".rpt";
  struct Case {
    std::string name;
    std::string other;     // a file whose writes leave the leftover alone
    std::string leftover;  // the form of its leftover
  };
  const Case cases[] = {
      {"save.sdt", "save.sd", ".save.sdt.partial-??????"},
      {longName, alike,
       std::string(".").append(222, 'n') + "~" + std::string(16, '?') + ".partial-??????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path path = dir_ / c.name;
    std::ofstream(path) << "previous";
    std::string said;
    const int status = writefail::KillAtTheNextSync(
        [&] {
          WriteFileAtomically(path.c_str(), Bytes{9, 9, 9});
        },
        &said);
    if (said == writefail::kCannotEndAtSync) GTEST_SKIP() << said;
    ASSERT_EQ(status, 128 + SIGSYS) << said;
    EXPECT_EQ(Read(path), "previous");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], c.name);
    const std::string leftover = names[0];
    EXPECT_TRUE(HasForm(leftover, c.leftover)) << leftover;
    EXPECT_LE(leftover.size(), 255u);

    ASSERT_EQ(WriteFileAtomically(path.c_str(), Bytes{1}), 0);
    ASSERT_EQ(WriteFileAtomically((dir_ / c.other).c_str(), Bytes{2}, StaleTemporaries::kRemove),
              0);
    EXPECT_TRUE(fs::exists(dir_ / leftover)) << "removed unasked, or by another file's write";
    ASSERT_EQ(WriteFileAtomically(path.c_str(), Bytes{3}, StaleTemporaries::kRemove), 0);
    EXPECT_EQ(Read(path), "\3");
    ExpectOnly({c.other.c_str(), c.name.c_str()});
    fs::remove(path);
    fs::remove(dir_ / c.other);
  }
}

// Asked to, a write removes regular files of exactly its own temporaries' form for that file and
// nothing else, and leaves alone one that a live writer still holds.
TEST_F(AtomicFileTest, TheNextWriteRemovesOnlyItsOwnStaleTemporaries) {
  const char* kept[] = {".config.dat.partial-Ab12Cd",  // another file's
                        ".save.sdt.partial-Ab12C",     // not six letters
                        ".save.sdt.partial-Ab12C-",    // not a letter or digit
                        ".save.sdt.partial-Ab12Cd7",   // seven
                        ".save.sdt.partial-",          // none
                        ".xsave.sdt.partial-Ab12Cd",   // a longer name's
                        "save.sdt.partial-Ab12Cd",     // not hidden
                        "save.sdt.tmpAb12Cd",          // a name a user may well choose
                        ".save.sdt.partial-Locked"};   // held by a writer still at work
  for (const char* name : kept) std::ofstream(dir_ / name) << "x";
  fs::create_directory(dir_ / ".save.sdt.partial-Folder");  // not a file
  std::ofstream(dir_ / ".save.sdt.partial-Ab12Cd") << "cut short";
  std::ofstream(dir_ / ".save.sdt.partial-000000");
  const int held = open((dir_ / ".save.sdt.partial-Locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_EQ(
      WriteFileAtomically((dir_ / "save.sdt").c_str(), Bytes{1, 2}, StaleTemporaries::kRemove), 0);
  close(held);
  EXPECT_EQ(Read(dir_ / "save.sdt"), std::string("\1\2", 2));
  ExpectOnly({".config.dat.partial-Ab12Cd", ".save.sdt.partial-", ".save.sdt.partial-Ab12C",
              ".save.sdt.partial-Ab12C-", ".save.sdt.partial-Ab12Cd7", ".save.sdt.partial-Folder",
              ".save.sdt.partial-Locked", ".xsave.sdt.partial-Ab12Cd", "save.sdt",
              "save.sdt.partial-Ab12Cd", "save.sdt.tmpAb12Cd"});
}

// A temporary is held locked from its making until it has been renamed over its file, so a write
// of the same file that removes leftovers, made meanwhile, never takes it for one: not while the
// first write is held just before its rename, nor while it is held as it locks its fresh temporary.
// Both writes succeed, the held one last, and nothing is left behind.
TEST_F(AtomicFileTest, AWriteRemovingLeftoversLeavesATemporaryBeingWrittenAlone) {
  struct Case {
    const char* what;
    std::vector<int> calls;
  };
  const Case cases[] = {
      {"held at its rename", {__NR_rename, __NR_renameat, __NR_renameat2}},
      {"held as it locks its temporary", {__NR_flock}},
  };
  const fs::path path = dir_ / "save.sdt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path) << "previous";
    std::string said;
    const int status = writefail::HoldAtTheNextCall(
        c.calls,
        [&] {
          const int result = WriteFileAtomically(path.c_str(), Bytes{'h', 'e', 'l', 'd'});
          std::printf("held write %d%s%s", result, result ? ": " : "",
                      result ? std::strerror(errno) : "");
        },
        [&] {
          const int result = WriteFileAtomically(path.c_str(), Bytes{'o', 't', 'h', 'e', 'r'},
                                                 StaleTemporaries::kRemove);
          std::printf("meanwhile %d, ", result);
        },
        &said);
    if (said == writefail::kCannotHoldAtCall) GTEST_SKIP() << said;
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "meanwhile 0, held write 0");
    EXPECT_EQ(Read(path), "held");
    ExpectOnly({"save.sdt"});
  }
}

// The promise holds in any program, not only in one that ignores the file-size limit's signal,
// whose default action would end it mid-write: in a child with that default, the write past the
// limit fails with EFBIG, and the child goes on with its signal mask as it was and nothing left
// pending.
TEST_F(AtomicFileTest, AWritePastTheFileSizeLimitFailsInAnyProgram) {
  const fs::path path = dir_ / "save.sdt";
  std::ofstream(path) << "previous";
  const Bytes big(4096, 7);
  std::string said;
  const int status = writefail::RunInChild(
      [&] {
        alarm(60);  // the parent's wait is bounded by this
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = WriteFileAtomically(path.c_str(), big);
        const int error = errno;
        sigset_t mask, pending;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        sigpending(&pending);
        std::printf("%d, %s, held off %d, pending %d", result, std::strerror(error),
                    sigismember(&mask, SIGXFSZ), sigismember(&pending, SIGXFSZ));
      },
      &said);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(said, "-1, File too large, held off 0, pending 0");
  EXPECT_EQ(Read(path), "previous");
  ExpectOnly({"save.sdt"});
}

}  // namespace
