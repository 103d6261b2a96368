// The kvapack program: a folder packed, listed and unpacked, and the engine reading the packed
// folder from its archive alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/archive.h"
#include "files/archive_file.h"
#include "files/file_table.h"
#include "files/image_loader.h"
#include "program_usage.h"
#include "system/tracked_memory.h"
#include "temp_folder.h"
#include "tools/archive_writer.h"
#include "write_failures.h"
#include "xvfb_support.h"

namespace {

namespace fs = std::filesystem;

// kvapack's standard output and error together, and its status as a shell gives it.
std::string RunKvapack(const std::string& arguments, int* status,
                       rlim_t fileSizeLimit = RLIM_INFINITY) {
  std::string output;
  *status = writefail::RunProgram({"/bin/sh", "-c", std::string(KVAPACK_PROGRAM) + " " + arguments},
                                  &output, fileSizeLimit);
  return output;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file below a folder, by relative path; none where there is no folder.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), root).generic_string()] = Slurp(entry.path());
  return tree;
}

// A 2 x 1 24-bit BMP.
std::string TinyBmp() {
  const unsigned char bytes[] = {'B', 'M', 62, 0, 0, 0, 0,  0,  0,  0,  54, 0,  0,  0, 40, 0,
                                 0,   0,   2,  0, 0, 0, 1,  0,  0,  0,  1,  0,  24, 0, 0,  0,
                                 0,   0,   8,  0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0, 0,  0,
                                 0,   0,   0,  0, 0, 0, 10, 20, 30, 40, 50, 60, 0,  0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class KvapackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Spit(dir_ / "image" / "title.bmp", TinyBmp());
    Spit(dir_ / "image" / "Sub" / "repeat.bin", std::string(20000, 'r'));
    Spit(dir_ / "image" / "\xE8\xA1\xA8.txt", "hyou");  // "表" in UTF-8
    Spit(dir_ / "image" / "empty.dat", "");
    fs::create_directories(dir_ / "image" / "nothing");
  }
  TempFolder folder_{"h3pack"};
  const fs::path dir_ = folder_.path();
};

TEST_F(KvapackTest, PacksListsAndUnpacksEveryVersion) {
  const auto original = Tree(dir_ / "image");
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    int status = -1;
    fs::path archive = dir_ / ("v" + std::to_string(version) + ".kva");
    RunKvapack("pack " + (dir_ / "image").string() + " " + archive.string() + " --version " +
                   std::to_string(version),
               &status);
    ASSERT_EQ(status, 0);
    std::string listing = RunKvapack("list " + archive.string(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("Sub/repeat.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\xE8\xA1\xA8.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("nothing/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("(packed)") != std::string::npos, version >= 2) << listing;
    fs::path out = dir_ / ("out" + std::to_string(version));
    RunKvapack("unpack " + archive.string() + " " + out.string(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tree(out), original);
    EXPECT_TRUE(fs::is_directory(out / "nothing"));
  }
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
        << "a temporary file was left behind";
}

// Folders of many entries, one inside another, as a game's data folder holds them.
TEST_F(KvapackTest, PacksFoldersOfManyEntriesInsideOneAnother) {
  const fs::path many = dir_ / "many";
  for (int i = 0; i < 100; ++i) {
    Spit(many / std::string("a").append(std::to_string(i)) / "inner.txt", std::to_string(i));
    Spit(many / "a0" / std::string("f").append(std::to_string(i)), std::string(i, 'x'));
  }
  int status = -1;
  RunKvapack("pack " + many.string() + " " + (dir_ / "many.kva").string(), &status);
  ASSERT_EQ(status, 0);
  RunKvapack("unpack " + (dir_ / "many.kva").string() + " " + (dir_ / "out").string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Tree(dir_ / "out"), Tree(many));
}

TEST_F(KvapackTest, TheEngineReadsThePackedFolderAlone) {
  int status = -1;
  RunKvapack("pack " + (dir_ / "image").string(), &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(fs::exists(dir_ / "image.kva"));
  fs::remove_all(dir_ / "image");

  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  const int blocks = GetTrackedBlockCount();
  SelectFileFunctions(nullptr);
  StandardImage image;
  ASSERT_EQ(LoadStandardImagePlain("image\\TITLE.BMP", nullptr, 0, 0, &image, 0), 0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.pixels[3], 40);
  ReleaseStandardImage(&image);
  FileHandle file = OpenStreamFile("image/sub/REPEAT.bin", 0, 1, 0);
  ASSERT_NE(file, 0);
  std::string bytes(30000, 0);
  EXPECT_EQ(ReadStreamFile(bytes.data(), 1, bytes.size(), file), 20000u);
  EXPECT_EQ(bytes.substr(0, 20000), std::string(20000, 'r'));
  CloseStreamFile(file);
  file = OpenStreamFile("image\\\x95\x5C.txt", 0, 1, 0);
  ASSERT_NE(file, 0);
  char text[8] = {};
  EXPECT_EQ(ReadStreamFile(text, 1, 8, file), 4u);
  EXPECT_STREQ(text, "hyou");
  CloseStreamFile(file);
  EXPECT_EQ(OpenStreamFile("image\\missing.bmp", 0, 1, 0), 0);
  FlushArchiveCache();
  EXPECT_EQ(GetTrackedBlockCount(), blocks);
  fs::current_path(old);
}

// Names the look-up tells apart although they differ in an ASCII letter's byte: the second byte
// of a double-byte character is never folded, in an archive of any version. Asked for in another
// case, an ASCII name is still found.
TEST_F(KvapackTest, TheEngineReadsEachOfNamesThatDifferInDoubleByteCharacters) {
  struct Name {
    const char* utf8;
    const char* cp932;
  };
  constexpr Name names[] = {{"\xE3\x82\xA2.txt", "\x83\x41.txt"},  // katakana a
                            {"\xE3\x83\x82.txt", "\x83\x61.txt"},  // katakana di
                            {"\xEF\xBC\xA1.txt", "\x82\x60.txt"},  // full-width A
                            {"\xEF\xBD\x81.txt", "\x82\x81.txt"},  // full-width a
                            {"plain.txt", "PLAIN.TXT"}};
  for (const Name& name : names) Spit(dir_ / "kana" / name.utf8, name.utf8);
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  SelectFileFunctions(nullptr);
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    int status = -1;
    RunKvapack("pack kana --version " + std::to_string(version), &status);
    ASSERT_EQ(status, 0);
    fs::rename("kana", "loose");
    for (const Name& name : names) {
      SCOPED_TRACE(name.utf8);
      FileHandle file = OpenStreamFile(("kana\\" + std::string(name.cp932)).c_str(), 0, 1, 0);
      ASSERT_NE(file, 0);
      std::string bytes(64, 0);
      bytes.resize(ReadStreamFile(bytes.data(), 1, bytes.size(), file));
      CloseStreamFile(file);
      EXPECT_EQ(bytes, name.utf8);
    }
    FlushArchiveCache();
    fs::rename("loose", "kana");
    fs::remove("kana.kva");
  }
  fs::current_path(old);
}

TEST_F(KvapackTest, RefusesWhatItCannotDo) {
  int status = 0;
  RunKvapack("pack " + (dir_ / "missing").string(), &status);
  EXPECT_NE(status, 0);
  // A file that is not there is named as such, and one that is no archive as that.
  Spit(dir_ / "junk.kva", "not an archive");
  const std::string missing = (dir_ / "missing.kva").string();
  const std::string junk = (dir_ / "junk.kva").string();
  const std::pair<std::string, std::string> unread[] = {
      {"list " + missing, "kvapack: cannot read " + missing + ": No such file or directory\n"},
      {"unpack " + missing + " " + (dir_ / "out").string(),
       "kvapack: cannot read " + missing + ": No such file or directory\n"},
      {"list " + (dir_ / "image").string(),
       "kvapack: cannot read " + (dir_ / "image").string() + ": Is a directory\n"},
      {"list " + junk, "kvapack: " + junk + " is not an archive this engine opens\n"},
  };
  for (const auto& [arguments, said] : unread) {
    EXPECT_EQ(RunKvapack(arguments, &status), said);
    EXPECT_EQ(status, 1);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // Larger than any archive (sparse: no disk is used), or a device without end: refused before
  // they are read, so neither costs the memory it would fill.
  const std::string huge = (dir_ / "huge.kva").string();
  Spit(huge, "");
  fs::resize_file(huge, 3ull << 30);
  for (const std::string& file : {huge, std::string("/dev/zero")}) {
    EXPECT_EQ(RunKvapack("list " + file, &status),
              "kvapack: " + file + " is not an archive this engine opens\n");
    EXPECT_EQ(status, 1);
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 512 << 10) << "KB at the peak of a child";
  RunKvapack("frobnicate x", &status);
  EXPECT_EQ(status, 2);
  RunKvapack("pack " + (dir_ / "image").string() + " --version 9", &status);
  EXPECT_EQ(status, 2);
  // A file larger than an entry may hold would pack but never unpack (sparse: no disk is used).
  Spit(dir_ / "large" / "movie.bin", "");
  fs::resize_file(dir_ / "large" / "movie.bin", (64u << 20) + 1);
  const std::string output = RunKvapack("pack " + (dir_ / "large").string(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("movie.bin is larger than the 64 MiB one entry may hold"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(dir_ / "large.kva"));
}

// Names up to the file system's limit of 255 bytes pack and unpack: the temporary file written
// beside each one must not pass that limit itself.
TEST_F(KvapackTest, NamesAsLongAsTheFileSystemTakesRoundTrip) {
  for (const std::size_t length : {246u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path work = dir_ / "work";
    const std::string name(length, 'n');
    Spit(work / "long" / name, "long name");
    int status = -1;
    std::string output = RunKvapack("pack " + (work / "long").string(), &status);
    ASSERT_EQ(status, 0) << output;
    output = RunKvapack("unpack " + (work / "long.kva").string() + " " + (work / "out").string(),
                        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(Tree(work / "out"), (std::map<std::string, std::string>{{name, "long name"}}));
    fs::remove_all(work);
  }
}

// An archive whose entries carry the given names exactly, even names the writer would never make
// (separators inside one name, duplicates): each name is written as a placeholder of its length,
// then the placeholder's search form and stored name are replaced in the descrambled bytes.
std::vector<std::uint8_t> ArchiveWithNames(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ArchiveWriterFile> entries;
  std::vector<std::pair<std::string, std::string>> renames;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    std::string placeholder(name.size(), 'Q');
    placeholder.replace(0, std::min<std::size_t>(3, name.size()), std::to_string(100 + i), 0,
                        std::min<std::size_t>(3, name.size()));
    ArchiveWriterFile file;
    file.path = placeholder;
    file.bytes.assign(files[i].second.begin(), files[i].second.end());
    entries.push_back(file);
    renames.emplace_back(placeholder, name);
  }
  ArchiveWriterOptions options;
  options.pack = false;
  std::vector<std::uint8_t> bytes = WriteArchive(entries, options);
  std::uint8_t key[kArchiveKeySize];
  DeriveArchiveKey(nullptr, key);
  DescrambleArchiveBytes(bytes.size(), bytes.data(), 0, key);
  for (const auto& [placeholder, name] : renames) {
    std::string form = name;
    for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int replaced = 0;
    for (auto at = bytes.begin(); replaced < 2;) {
      at = std::search(at, bytes.end(), placeholder.begin(), placeholder.end());
      if (at == bytes.end()) break;
      const std::string& with = replaced++ == 0 ? form : name;  // the form comes first
      at = std::copy(with.begin(), with.end(), at);
    }
    EXPECT_EQ(replaced, 2) << name;
  }
  DescrambleArchiveBytes(bytes.size(), bytes.data(), 0, key);
  return bytes;
}

TEST_F(KvapackTest, UnpackNeverWritesOutsideItsFolderAndNamesWhatItRefuses) {
  const std::string absolute = (dir_ / "abs").string();
  for (const std::string name : {"../x", "..\\x", "a/../../x", "./x", "C:x", absolute.c_str()}) {
    SCOPED_TRACE(name);
    const fs::path work = dir_ / "work";
    Spit(work / "a.kva", "");
    const auto bytes = ArchiveWithNames({{name, "evil"}, {"fine.txt", "good"}});
    std::ofstream(work / "a.kva", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    int status = 0;
    const std::string output =
        RunKvapack("unpack " + (work / "a.kva").string() + " " + (work / "out").string(), &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(name + ": would lie outside the output folder"), std::string::npos)
        << output;
    EXPECT_EQ(Slurp(work / "out" / "fine.txt"), "good");
    EXPECT_EQ(Tree(dir_ / "work").size(), 2u);  // a.kva and out/fine.txt
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "abs"));
    fs::remove_all(work);
  }
}

// Each entry gives its own bytes, or the unpacker exits non-zero naming the entry it could not
// write; it never aborts.
TEST_F(KvapackTest, UnpackWritesEachEntryFromItselfOrNamesIt) {
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::map<std::string, std::string> written;
    std::string refused;
  };
  const Case cases[] = {
      {"two of one name",
       {{"dup.txt", "first"}, {"dup.txt", "second"}},
       1,
       {{"dup.txt", "first"}},
       "dup.txt: has the name of an entry already unpacked"},
      {"names that differ in case",
       {{"Dup.txt", "upper"}, {"dup.txt", "lower"}},
       0,
       {{"Dup.txt", "upper"}, {"dup.txt", "lower"}},
       ""},
      {"a name too long for the file system",
       {{longName, "x"}, {"ok", "y"}},
       1,
       {{"ok", "y"}},
       longName + ": File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir_ / "work";
    fs::create_directories(work);
    const auto bytes = ArchiveWithNames(c.files);
    std::ofstream(work / "a.kva", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    int status = 0;
    const std::string output =
        RunKvapack("unpack " + (work / "a.kva").string() + " " + (work / "out").string(), &status);
    EXPECT_EQ(status, c.status) << output;
    EXPECT_EQ(Tree(work / "out"), c.written);
    if (!c.refused.empty()) {
      EXPECT_NE(output.find(c.refused), std::string::npos) << output;
    }
    fs::remove_all(work);
  }
}

TEST_F(KvapackTest, UnpackNamesAFileThatClashesWithAFolder) {
  Spit(dir_ / "clash" / "abc", "file");
  int status = 0;
  RunKvapack("pack " + (dir_ / "clash").string(), &status);
  ASSERT_EQ(status, 0);
  fs::create_directories(dir_ / "out" / "abc");  // a folder where the file goes
  const std::string output = RunKvapack(
      "unpack " + (dir_ / "clash.kva").string() + " " + (dir_ / "out").string(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("kvapack: abc: "), std::string::npos) << output;
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "abc"));
}

// The file's bytes reach the disk before the rename, and the folder's record of the rename
// after it, before the call returns.
TEST_F(KvapackTest, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  if (!xvfb::IsOnPath("strace") || std::system("strace -o /dev/null true 2>/dev/null") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  const fs::path trace = dir_ / "trace";
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -o " + trace.string() +
                              " -e trace=openat,fsync,rename,renameat,renameat2 " +
                              KVAPACK_PROGRAM + " pack " + (dir_ / "image").string() +
                              " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Each call of interest, in order, with the descriptors resolved to what they named.
  std::vector<std::string> calls;
  std::map<std::string, std::string> opened;  // descriptor -> path
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    line = line.substr(call);
    if (line.rfind("openat(", 0) == 0) {
      const std::string at = line.substr(7, line.find(',') - 7);
      const std::size_t quote = line.find('"');
      std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      if (path[0] != '/' && opened.count(at)) path = opened[at] + "/" + path;
      if (path.rfind(dir_.string(), 0) == 0) opened[line.substr(line.rfind("= ") + 2)] = path;
    } else if (line.rfind("fsync(", 0) == 0) {
      const std::string fd = line.substr(6, line.find(')') - 6);
      if (opened.count(fd)) calls.push_back("fsync " + opened[fd]);
    } else if (line.rfind("rename", 0) == 0) {
      calls.push_back("rename");
    }
  }
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0].rfind("fsync " + (dir_ / ".image.kva.partial-").string(), 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "rename");
  EXPECT_EQ(calls[2], "fsync " + dir_.string());
}

// The archive's descrambled bytes, and back.
std::vector<std::uint8_t> Plain(std::vector<std::uint8_t> bytes) {
  std::uint8_t key[kArchiveKeySize];
  DeriveArchiveKey(nullptr, key);
  DescrambleArchiveBytes(bytes.size(), bytes.data(), 0, key);
  return bytes;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& plain, std::size_t at) {
  return plain[at] | (plain[at + 1] << 8) | (plain[at + 2] << 16) |
         (std::uint32_t{plain[at + 3]} << 24);
}

void Put32(std::vector<std::uint8_t>& plain, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) plain[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Unpacking replaces the files it writes and touches nothing else: the user's files beside them
// stay whatever their names, even one named as a temporary of a file being written, and so does
// an entry whose name looks like a temporary of an entry after it. Packing leaves alone what lies
// beside the archive it replaces in the same way.
TEST_F(KvapackTest, PackAndUnpackDeleteNothingButWhatTheyReplace) {
  const fs::path out = dir_ / "out";
  Spit(out / "notes.txt", "old");
  Spit(out / "notes.txt.tmpDraft1", "draft");
  Spit(out / ".notes.txt.partial-Ab12Cd", "mine");
  WriteBytes(
      dir_ / "a.kva",
      ArchiveWithNames({{"a.txt.tmpAbCdEf", "an entry"}, {"a.txt", "a"}, {"notes.txt", "new"}}));
  int status = -1;
  const std::string output =
      RunKvapack("unpack " + (dir_ / "a.kva").string() + " " + out.string(), &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{".notes.txt.partial-Ab12Cd", "mine"},
                                                           {"a.txt", "a"},
                                                           {"a.txt.tmpAbCdEf", "an entry"},
                                                           {"notes.txt", "new"},
                                                           {"notes.txt.tmpDraft1", "draft"}}));

  Spit(dir_ / ".a.kva.partial-Ab12Cd", "mine");
  RunKvapack("pack " + out.string() + " " + (dir_ / "a.kva").string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Slurp(dir_ / ".a.kva.partial-Ab12Cd"), "mine");
}

// Bytes that do not pack: each run of them differs.
std::string Incompressible(std::size_t size) {
  std::string bytes(size, 0);
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The relative paths of every file below a folder, in order.
std::vector<std::string> Names(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Tree(root)) names.push_back(name);
  return names;
}

// Under a file-size limit (as on a full disk) a write fails like any other: kvapack names the
// file, leaves no temporary, unpacks the other entries, and its status is 1. The limit's signal
// would otherwise end it without a word. What unpack lists is what it has written, each line as
// the entry is written, in order with the entries it could not write.
TEST_F(KvapackTest, UnderAFileSizeLimitTheFileIsNamedAndTheRestGoesOn) {
  Spit(dir_ / "big" / "large.bin", Incompressible(64 << 10));
  Spit(dir_ / "big" / "small.txt", "small");
  int status = -1;
  RunKvapack("pack " + (dir_ / "big").string() + " --store", &status);
  ASSERT_EQ(status, 0);
  struct Case {
    std::string arguments;
    std::string said;  // all of it, standard output and error together
    fs::path folder;
    std::vector<std::string> written;  // no temporary among them
  };
  const Case cases[] = {
      {"pack " + (dir_ / "big").string() + " " + (dir_ / "work" / "limited.kva").string(),
       "kvapack: cannot write " + (dir_ / "work" / "limited.kva").string() + ": File too large\n",
       dir_ / "work",
       {}},
      {"unpack " + (dir_ / "big.kva").string() + " " + (dir_ / "work").string(),
       "version 4\n"
       "kvapack: large.bin: File too large\n"
       "           5  small.txt\n",
       dir_ / "work",
       {"small.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    fs::create_directories(dir_ / "work");
    const std::string output = RunKvapack(c.arguments, &status, 16 << 10);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, c.said);
    EXPECT_EQ(Names(c.folder), c.written);
    fs::remove_all(dir_ / "work");
  }
}

// A symbolic link below the output folder, made before the unpack, is never written through nor
// replaced: the entry it would take is refused by name and the other entries are still written.
TEST_F(KvapackTest, UnpackNeverWritesThroughALinkInItsFolder) {
  Spit(dir_ / "tree" / "sub" / "x.txt", "evil");
  Spit(dir_ / "tree" / "fine.txt", "good");
  int status = -1;
  RunKvapack("pack " + (dir_ / "tree").string(), &status);
  ASSERT_EQ(status, 0);
  const auto separated = ArchiveWithNames({{"sub/x.txt", "evil"}, {"fine.txt", "good"}});
  WriteBytes(dir_ / "separated.kva", separated);
  const fs::path out = dir_ / "work" / "out";
  const fs::path elsewhere = dir_ / "work" / "elsewhere";
  struct Case {
    const char* what;
    fs::path archive;
    const char* link;  // in out/, to elsewhere/ ("sub") or to the file of its name there
    const char* refused;
    std::map<std::string, std::string> written;
  };
  const Case cases[] = {
      {"a folder entry", dir_ / "tree.kva", "sub", "sub", {{"fine.txt", "good"}}},
      {"a file whose name holds its folder",
       dir_ / "separated.kva",
       "sub",
       "sub/x.txt",
       {{"fine.txt", "good"}}},
      {"a file", dir_ / "tree.kva", "fine.txt", "fine.txt", {{"sub/x.txt", "evil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(elsewhere / "fine.txt", "kept");
    fs::create_directories(out);
    if (std::string(c.link) == "sub") {
      fs::create_directory_symlink(elsewhere, out / c.link);
    } else {
      fs::create_symlink(elsewhere / c.link, out / c.link);
    }
    const std::string output =
        RunKvapack("unpack " + c.archive.string() + " " + out.string(), &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(
        output.find(std::string("kvapack: ") + c.refused +
                    ": would be written through the symbolic link " + (out / c.link).string()),
        std::string::npos)
        << output;
    EXPECT_EQ(Tree(elsewhere), (std::map<std::string, std::string>{{"fine.txt", "kept"}}));
    EXPECT_TRUE(fs::is_symlink(out / c.link));
    fs::remove(out / c.link);
    EXPECT_EQ(Tree(out), c.written);
    fs::remove_all(dir_ / "work");
  }
}

// Archives made hostile from genuine ones, their entries stored as they are, by rewriting their
// descrambled bytes: the file table's entries are 44 bytes (at 32 the data's offset, or a
// folder's record in the folder table; at 36 the data size, at 40 the packed size), the folder
// table's 16 (the first entry at 12); each folder lists its entries in name order.
struct ArchiveTables {
  explicit ArchiveTables(const std::vector<ArchiveWriterFile>& files) {
    ArchiveWriterOptions options;
    options.pack = false;
    plain = Plain(WriteArchive(files, options));
    entries = Get32(plain, 12) + Get32(plain, 16);
    folders = Get32(plain, 12) + Get32(plain, 20);
  }
  // The offset of the first entry of the folder whose record is at `folder` in the folder table.
  std::size_t FirstEntryOf(std::uint32_t folder) const {
    return entries + Get32(plain, folders + folder + 12);
  }
  std::vector<std::uint8_t> Scrambled() const { return Plain(plain); }
  std::vector<std::uint8_t> plain;
  std::size_t entries;
  std::size_t folders;
};

ArchiveWriterFile FileEntry(const char* path, std::vector<std::uint8_t> bytes) {
  ArchiveWriterFile file;
  file.path = path;
  file.bytes = std::move(bytes);
  return file;
}

// An entry claiming more than one entry may hold (a block of 33 KB unpacking to 64 MiB and more)
// and a packed entry of no bytes, before a genuine one.
std::vector<std::uint8_t> EntriesClaimingMoreThanTheyHold() {
  // 'x' and then 8,200 items of 8,195 bytes each: 67,199,001 bytes in all.
  std::vector<std::uint8_t> block(9, 0);
  block.push_back('x');
  for (int i = 0; i < 8200; ++i) block.insert(block.end(), {0x00, 0xFD, 0xFF, 0x00});
  const std::uint32_t unpacked = 1 + 8200u * 8195u;
  Put32(block, 0, unpacked);
  Put32(block, 4, static_cast<std::uint32_t>(block.size()));
  const std::uint32_t blockSize = static_cast<std::uint32_t>(block.size());
  ArchiveTables archive({FileEntry("BOMB.BIN", std::move(block)),
                         FileEntry("EMPTY.BIN", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                         FileEntry("FINE.TXT", {'f', 'i', 'n', 'e'})});
  Put32(archive.plain, archive.entries + 36, unpacked);
  Put32(archive.plain, archive.entries + 40, blockSize);
  Put32(archive.plain, archive.entries + 44 + 36, 5000);
  Put32(archive.plain, archive.entries + 44 + 40, 0);
  return archive.Scrambled();
}

// Folder B made to list folder A's entry instead of its own.
std::vector<std::uint8_t> TwoFoldersListingOneEntry() {
  ArchiveTables archive({FileEntry("A\\x.txt", {'x'}), FileEntry("B\\y.txt", {'y'})});
  Put32(archive.plain, archive.folders + 32 + 12, Get32(archive.plain, archive.folders + 16 + 12));
  return archive.Scrambled();
}

// Folder A\B made to list its parent's entries, itself among them.
std::vector<std::uint8_t> AFolderHoldingItself() {
  ArchiveTables archive({FileEntry("A\\B\\y.txt", {'y'}), FileEntry("A\\x.txt", {'x'})});
  const std::size_t a = archive.FirstEntryOf(0);  // the root holds A alone
  const std::size_t b = archive.FirstEntryOf(Get32(archive.plain, a + 32));  // A holds B first
  Put32(archive.plain, b + 32, Get32(archive.plain, a + 32));
  return archive.Scrambled();
}

// Two entries made to give the 1,000 bytes a first one stores: together more than the archive has.
std::vector<std::uint8_t> EntriesSharingTheirBytes() {
  ArchiveTables archive({FileEntry("A.BIN", std::vector<std::uint8_t>(1000, 'a')),
                         FileEntry("B.BIN", {'b'}), FileEntry("C.BIN", {'c'})});
  for (const std::size_t entry : {archive.entries + 44, archive.entries + 88}) {
    Put32(archive.plain, entry + 32, Get32(archive.plain, archive.entries + 32));
    Put32(archive.plain, entry + 36, 1000);
  }
  return archive.Scrambled();
}

// Cut off 4,000 bytes before its end, within the second of three entries.
std::vector<std::uint8_t> CutOffPartWay() {
  std::vector<std::uint8_t> bytes =
      ArchiveTables({FileEntry("a.txt", {'f', 'i', 'r', 's', 't'}),
                     FileEntry("b.bin", std::vector<std::uint8_t>(3000, 'b')),
                     FileEntry("c.bin", std::vector<std::uint8_t>(3000, 'c'))})
          .Scrambled();
  bytes.erase(bytes.end() - 4000, bytes.end());
  return bytes;
}

// The root folder, or folder A, made to claim a million entries the archive does not hold.
std::vector<std::uint8_t> AFolderClaimingAMillionEntries(bool root) {
  ArchiveTables archive({FileEntry("A\\x.txt", {'x'}), FileEntry("B.TXT", {'b'})});
  Put32(archive.plain, archive.folders + (root ? 0 : 16) + 8, 1000000);
  return archive.Scrambled();
}

// Entries whose names lie past the head block's end: the second of three in the root, the first of
// two in folder A.
std::vector<std::uint8_t> EntriesWithoutNames() {
  ArchiveTables archive({FileEntry("A\\x.txt", {'x'}), FileEntry("A\\y.txt", {'y'}),
                         FileEntry("B.TXT", {'b'}), FileEntry("C.TXT", {'c'})});
  Put32(archive.plain, archive.entries + 44, 0xFFFFFF00);
  Put32(archive.plain, archive.FirstEntryOf(16), 0xFFFFFF00);
  return archive.Scrambled();
}

// Hostile archives cost no more than they are worth, listed as unpacked: an entry claiming more
// than one entry may hold and a packed entry of no bytes are refused by name before anything is
// sized from their claims; each record is read once, so folders that list the same entries (which
// would make the output grow with the square of their number) or a folder that holds itself (which
// would never end) are refused from there on; the entries together take no more stored bytes than
// the archive has; an archive cut off part way names the first entry past the cut with the archive
// as cut short, each later one as cut off too. The other entries are still listed and written.
TEST_F(KvapackTest, HostileArchivesAreListedAndUnpackedWithinWhatTheyHold) {
  const fs::path archive = dir_ / "hostile.kva";
  const fs::path out = dir_ / "out";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string said;  // by list and unpack alike, standard output and error together
    std::map<std::string, std::string> written;
  };
  const Case cases[] = {
      {"entries claiming more than they hold",
       EntriesClaimingMoreThanTheyHold(),
       "kvapack: BOMB.BIN: is larger than the 64 MiB one entry may hold\n"
       "kvapack: EMPTY.BIN: cannot be read\n"
       "           4  FINE.TXT\n",
       {{"FINE.TXT", "fine"}}},
      {"two folders listing one entry",
       TwoFoldersListingOneEntry(),
       "              A/\n"
       "           1  A/x.txt\n"
       "              B/\n"
       "kvapack: B/x.txt: is listed twice; the rest of its folder is not unpacked\n",
       {{"A/x.txt", "x"}}},
      {"a folder holding itself",
       AFolderHoldingItself(),
       "              A/\n"
       "kvapack: A/B: is a folder that holds itself\n"
       "           1  A/x.txt\n",
       {{"A/x.txt", "x"}}},
      {"entries sharing their bytes",
       EntriesSharingTheirBytes(),
       "        1000  A.BIN\n"
       "kvapack: B.BIN: shares its stored bytes with other entries\n"
       "kvapack: C.BIN: shares its stored bytes with other entries\n",
       {{"A.BIN", std::string(1000, 'a')}}},
      {"a root folder claiming a million entries",
       AFolderClaimingAMillionEntries(true),
       "kvapack: " + archive.string() +
           ": its root folder lists entries the archive does not "
           "hold\n",
       {}},
      {"a folder claiming a million entries",
       AFolderClaimingAMillionEntries(false),
       "              A/\n"
       "kvapack: A/: lists entries that " +
           archive.string() +
           " does not hold\n"
           "           1  B.TXT\n",
       {{"B.TXT", "b"}}},
      {"entries without names",
       EntriesWithoutNames(),
       "              A/\n"
       "           1  A/y.txt\n"
       "kvapack: A/: lists 1 entry with no name within " +
           archive.string() +
           "\n"
           "           1  C.TXT\n"
           "kvapack: " +
           archive.string() + ": its root folder lists 1 entry with no name within the archive\n",
       {{"A/y.txt", "y"}, {"C.TXT", "c"}}},
      {"an archive cut off part way",
       CutOffPartWay(),
       "           5  a.txt\n"
       "kvapack: b.bin: " +
           archive.string() +
           " is cut short: its stored data ends before this entry's\n"
           "kvapack: c.bin: its stored data is cut off too\n",
       {{"a.txt", "first"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(archive, c.bytes);
    int status = 0;
    EXPECT_EQ(RunKvapack("list " + archive.string(), &status), "version 4\n" + c.said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(RunKvapack("unpack " + archive.string() + " " + out.string(), &status),
              "version 4\n" + c.said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Tree(out), c.written);
    fs::remove_all(out);
  }
}

// A named pipe nobody writes to is no archive, and is refused at once rather than waited on: the
// open that would wait for a writer is not made.
TEST_F(KvapackTest, APipeWithNoWriterIsRefusedAtOnce) {
  const fs::path pipe = dir_ / "pipe.kva";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  const std::vector<std::string> runs[] = {
      {KVAPACK_PROGRAM, "list", pipe.string()},
      {KVAPACK_PROGRAM, "unpack", pipe.string(), (dir_ / "out").string()}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[1]);
    std::string said;
    const int status = writefail::RunProgram(run, &said, RLIM_INFINITY, 60);
    ASSERT_NE(status, 128 + SIGALRM) << "kvapack was still waiting for a writer after 60 s";
    EXPECT_EQ(said, "kvapack: " + pipe.string() + " is not an archive this engine opens\n");
    EXPECT_EQ(status, 1);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// An archive holding one file `folders` one-letter folders deep.
std::vector<std::uint8_t> FoldersDeep(std::size_t folders) {
  ArchiveWriterFile file;
  for (std::size_t i = 0; i < folders; ++i) file.path += "a\\";
  file.path += "f";
  file.bytes = {'d', 'e', 'e', 'p'};
  return WriteArchive({file}, ArchiveWriterOptions{});
}

std::string Repeat(const std::string& part, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += part;
  return repeated;
}

// The engine opens no path of more than 512 parts (a one-letter name and a separator each, in the
// file layer's 1024 bytes), so an archive with an entry deeper than that is refused whole, before
// anything is listed or written, however deep it goes: walked as it is claimed, 10,000 folders
// would overflow the stack. A file 512 parts deep is listed, unpacked and packed again; pack
// refuses a folder holding one deeper.
TEST_F(KvapackTest, ArchivesDeeperThanTheEngineOpensAreRefusedWhole) {
  const fs::path archive = dir_ / "deep.kva";
  const fs::path out = dir_ / "out";
  const std::string refusal = "kvapack: " + archive.string() +
                              " holds entries more than 512 deep, deeper than the engine "
                              "opens\n";
  for (const std::size_t folders : {512u, 10000u}) {
    SCOPED_TRACE(folders);
    WriteBytes(archive, FoldersDeep(folders));
    int status = -1;
    EXPECT_EQ(RunKvapack("list " + archive.string(), &status), refusal);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(RunKvapack("unpack " + archive.string() + " " + out.string(), &status), refusal);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(out)) << "something was written";
  }

  WriteBytes(archive, FoldersDeep(511));
  int status = -1;
  const std::string listing = RunKvapack("list " + archive.string(), &status);
  EXPECT_EQ(status, 0);
  const std::string deepest = Repeat("a/", 511) + "f";
  EXPECT_NE(listing.find("           4  " + deepest + "\n"), std::string::npos);
  RunKvapack("unpack " + archive.string() + " " + out.string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{deepest, "deep"}}));
  const fs::path repacked = dir_ / "repacked.kva";
  RunKvapack("pack " + out.string() + " " + repacked.string(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Slurp(repacked).size(), FoldersDeep(511).size());

  const fs::path deeper = out / (Repeat("a/", 511) + "b") / "g";
  Spit(deeper, "deeper");
  fs::remove(repacked);
  EXPECT_EQ(RunKvapack("pack " + out.string() + " " + repacked.string(), &status),
            "kvapack: " + deeper.string() +
                " lies more than 512 deep, deeper than the engine "
                "opens\n");
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(repacked));
}

// An archive written into the folder it packs is not packed into itself: packing again gives the
// same archive, whatever path names it.
TEST_F(KvapackTest, PackLeavesItsOwnArchiveOutOfTheFolder) {
  const fs::path folder = dir_ / "image";
  const fs::path archive = folder / "image.kva";
  // What a pack killed before its rename left beside the archive is no entry either.
  std::ofstream(folder / ".image.kva.partial-Ab12Cd") << "half an archive";
  int status = -1;
  RunKvapack("pack " + folder.string() + " " + archive.string(), &status);
  ASSERT_EQ(status, 0);
  const std::string first = Slurp(archive);
  const std::string again = (folder / ".." / "image" / "." / "image.kva").string();
  RunKvapack("pack " + folder.string() + " " + again, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Slurp(archive), first);
  const std::string listing = RunKvapack("list " + archive.string(), &status);
  EXPECT_EQ(listing.find("image.kva"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("partial"), std::string::npos) << listing;
}

// The entries `list` shows of an archive, each name as listed ("sub/" for a folder).
std::vector<std::string> ListedEntries(const fs::path& archive) {
  int status = -1;
  std::istringstream listing(RunKvapack("list " + archive.string(), &status));
  std::vector<std::string> names;
  std::string line;
  std::getline(listing, line);  // the version
  while (std::getline(listing, line)) names.push_back(line.size() > 14 ? line.substr(14) : line);
  return names;
}

// Makes `parts` folders one in the other below `folder`, each opened from the one before, so that
// the path may grow past what the system takes whole; gives the innermost one's path.
fs::path MakeFoldersPastPathMax(const fs::path& folder, std::size_t parts,
                                const std::string& name) {
  fs::create_directories(folder);
  fs::path path = folder;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 0; i < parts && fd >= 0; ++i) {
    mkdirat(fd, name.c_str(), 0755);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = inner;
    path /= name;
  }
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) {
    const int file = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(write(file, "deep", 4), 4);
    close(file);
    close(fd);
  }
  return path;
}

// Pack takes only regular files and folders and follows no symbolic link in the folder: a link
// (wherever it leads, even round in a circle), a named pipe, a socket or a device is named, no
// archive is written and the one there before stays as it was. So are names the engine could not
// tell apart, and a folder whose path is longer than the system takes. What pack writes it counts
// as the entries list shows, each under its own name below the folder, however deep its path.
TEST_F(KvapackTest, PackTakesOnlyFilesAndFoldersAndCountsWhatItWrites) {
  const fs::path folder = dir_ / "shape";
  const fs::path archive = dir_ / "shape.kva";
  const std::string deepName(200, 'd');
  const std::string f = folder.string();
  const std::string previous = "the archive packed before";
  struct Case {
    const char* what;
    std::function<bool()> make;  // adds the shape to a folder holding sub/own.txt; false: cannot
    std::string said;            // refused: all kvapack says; written: empty
    std::vector<std::string> entries;  // written: what list shows
  };
  const auto link = [&](const char* name, const fs::path& to) {
    return [=] { return symlink(to.c_str(), (folder / name).c_str()) == 0; };
  };
  const auto refused = [&](const std::string& name, const char* kind) {
    return "kvapack: " + f + "/" + name + " is " + kind + "; pack takes only files and folders\n";
  };
  std::vector<std::string> deepEntries = {"deep/"};
  for (int i = 1; i <= 22; ++i) deepEntries.push_back("deep/" + Repeat(deepName + "/", i));
  deepEntries.push_back(deepEntries.back() + "f.txt");
  deepEntries.insert(deepEntries.end(), {"sub/", "sub/own.txt"});
  const Case cases[] = {
      {"files and folders", [] { return true; }, "", {"sub/", "sub/own.txt"}},
      {"a link to a file inside",
       link("top_link.txt", "sub/own.txt"),
       refused("top_link.txt", "a symbolic link"),
       {}},
      {"a link to a folder inside",
       link("link_sub", "sub"),
       refused("link_sub", "a symbolic link"),
       {}},
      {"a link out of the folder",
       link("out", dir_ / "image"),
       refused("out", "a symbolic link"),
       {}},
      {"a link to /etc/hostname",
       link("host", "/etc/hostname"),
       refused("host", "a symbolic link"),
       {}},
      {"a link to its own folder", link("self", "."), refused("self", "a symbolic link"), {}},
      {"two links leading to each other",
       [&] { return link("a", "b")() && link("b", "a")(); },
       refused("a", "a symbolic link") + refused("b", "a symbolic link"),
       {}},
      {"a link deeper in", link("sub/up", ".."), refused("sub/up", "a symbolic link"), {}},
      {"a named pipe",
       [&] { return mkfifo((folder / "fifo").c_str(), 0600) == 0; },
       refused("fifo", "a named pipe"),
       {}},
      {"a socket",
       [&] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, (folder / "socket").c_str(), sizeof address.sun_path - 1);
         const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return bound;
       },
       refused("socket", "a socket"),
       {}},
      // Only a privileged user makes a device.
      {"a device",
       [&] { return mknod((folder / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       refused("null", "a device"),
       {}},
      {"names of one code page 932 form",
       [&] {
         Spit(folder / "a\xE3\x80\x9C.txt", "wave dash");
         Spit(folder / "a\xEF\xBD\x9E.txt", "fullwidth tilde");
         return true;
       },
       "kvapack: " + f + "/a\xEF\xBD\x9E.txt has the code page 932 name of " + f +
           "/a\xE3\x80\x9C.txt\n",
       {}},
      {"names of one folder that differ only in case",
       [&] {
         Spit(folder / "sub" / "OWN.txt", "upper case");
         return true;
       },
       "kvapack: " + f + "/sub/own.txt differs from " + f +
           "/sub/OWN.txt only in case, which the engine's archive look-up ignores\n",
       {}},
      {"folders that differ only in case",
       [&] {
         Spit(folder / "Sub" / "other.txt", "other folder");
         return true;
       },
       "kvapack: " + f + "/sub differs from " + f +
           "/Sub only in case, which the engine's archive look-up ignores\n",
       {}},
      {"names that differ only in case in two folders",
       [&] {
         Spit(folder / "one" / "OWN.txt", "upper case elsewhere");
         return true;
       },
       "",
       {"one/", "one/OWN.txt", "sub/", "sub/own.txt"}},
      // Full-width letters, and katakana whose second bytes are "A" and "a" in code page 932.
      {"names that differ in double-byte characters only",
       [&] {
         Spit(folder / "\xEF\xBC\xA1.txt", "full-width A");
         Spit(folder / "\xEF\xBD\x81.txt", "full-width a");
         Spit(folder / "\xE3\x82\xA2.txt", "katakana a");
         Spit(folder / "\xE3\x83\x82.txt", "katakana di");
         return true;
       },
       "",
       {"sub/", "sub/own.txt", "\xEF\xBC\xA1.txt", "\xEF\xBD\x81.txt", "\xE3\x82\xA2.txt",
        "\xE3\x83\x82.txt"}},
      {"a name holding a backslash",
       [&] {
         Spit(folder / "a\\b.txt", "one name");
         return true;
       },
       "kvapack: " + f +
           "/a\\b.txt has a \\ in its name, which the engine reads as a folder "
           "separator\n",
       {}},
      {"a path inside past what the system takes whole",
       [&] {
         MakeFoldersPastPathMax(folder / "deep", 22, deepName);
         return true;
       },
       "", deepEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(folder / "sub" / "own.txt", "own");
    Spit(archive, previous);
    if (!c.make()) {
      std::system(("rm -rf " + folder.string()).c_str());
      continue;
    }
    int status = -1;
    const std::string said =
        RunKvapack("pack " + folder.string() + " " + archive.string(), &status);
    if (c.entries.empty()) {
      EXPECT_EQ(said, c.said);
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(Slurp(archive) == previous) << "the archive there before was replaced";
    } else {
      EXPECT_EQ(status, 0) << said;
      const std::vector<std::string> listed = ListedEntries(archive);
      EXPECT_EQ(listed, c.entries);
      EXPECT_EQ(said, archive.string() + ": " + std::to_string(listed.size()) + " entries, " +
                          std::to_string(fs::file_size(archive)) + " bytes\n");
    }
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
          << "a temporary was left behind";
    // GNU rm removes a folder whose paths pass what the system takes whole.
    std::system(("rm -rf " + folder.string()).c_str());
  }

  // A folder whose own path is longer than the system takes is named so, in plain words.
  const fs::path beyond = MakeFoldersPastPathMax(dir_ / "long", 22, deepName);
  Spit(archive, previous);
  int status = -1;
  EXPECT_EQ(RunKvapack("pack " + beyond.string() + " " + archive.string(), &status),
            "kvapack: cannot read " + beyond.string() +
                ": the path, or a name in it, is longer than the system takes\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Slurp(archive) == previous) << "the archive there before was replaced";
  std::system(("rm -rf " + (dir_ / "long").string()).c_str());
}

// Packing "." or a path ending in "..", with no archive named, writes the archive beside the
// folder packed, after its name, as for any other folder.
TEST_F(KvapackTest, PackOfDotNamesTheArchiveAfterTheFolder) {
  for (const char* given : {".", "Sub/.."}) {
    SCOPED_TRACE(given);
    std::string said;
    const int status = writefail::RunProgram(
        {"/bin/sh", "-c",
         "cd " + (dir_ / "image").string() + " && exec " + KVAPACK_PROGRAM + " pack " + given},
        &said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.rfind((dir_ / "image.kva").string() + ": 6 entries, ", 0), 0u) << said;
    EXPECT_EQ(ListedEntries(dir_ / "image.kva").size(), 6u);
    EXPECT_EQ(Names(dir_ / "image").size(), 4u) << "an archive was written into the folder";
    fs::remove(dir_ / "image.kva");
  }
}

TEST(KvapackProgram, PrintsItsUsageOnStandardOutputWhenAsked) {
  usage_test::ExpectUsage(
      KVAPACK_PROGRAM, "kvapack",
      {{"", "no command given"},
       {"frob", "\"frob\" is no command; the commands are pack, list and unpack"},
       {"frobnicate x", "\"frobnicate\" is no command; the commands are pack, list and unpack"},
       {"--stroe pack a", "unknown option --stroe"},
       {"pack", "pack needs a folder to pack"},
       {"pack a b c", "pack takes a folder and at most an archive"},
       {"pack a --version 9", "--version takes 1, 2, 3 or 4"},
       {"pack a --version", "--version takes 1, 2, 3 or 4"},
       {"pack a --version 3x", "--version takes 1, 2, 3 or 4"},
       {"pack a --stroe", "unknown option --stroe"},
       {"list a.kva --store", "--store and --version are for pack alone"},
       {"list", "list takes one archive"},
       {"list a.kva b.kva", "list takes one archive"},
       {"unpack a.kva", "unpack takes an archive and a folder"}});
}

}  // namespace
