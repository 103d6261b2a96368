// kvapack: packs a folder into a KVA archive that the engine reads in the folder's place, lists an
// archive and unpacks one. Every output file is replaced whole or not at all, and nothing beside it
// is removed or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/archive.h"
#include "platform/win32/file_path.h"
#include "system/atomic_file.h"
#include "tools/archive_writer.h"
#include "tools/folder_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: kvapack pack <folder> [<archive>] [--version 1-4] [--store]\n"
    "       kvapack list <archive>\n"
    "       kvapack unpack <archive> <folder>\n"
    "       kvapack --help\n"
    "pack takes only regular files and folders and follows no symbolic link inside the\n"
    "folder: a link, named pipe, device or socket there is named on standard error and\n"
    "no archive is written (status 1). The archive is <folder>.kva unless named.\n";

// The usage asked for, on standard output with status 0.
int Usage() {
  std::fputs(kUsage, stdout);
  return 0;
}

// After wrong arguments: what was wrong, then the usage, on standard error with status 2.
int WrongUsage(const std::string& fault) {
  std::fprintf(stderr, "kvapack: %s\n%s", fault.c_str(), kUsage);
  return 2;
}

int Pack(const fs::path& folder, const fs::path& archive, const ArchiveWriterOptions& options) {
  std::vector<ArchiveWriterFile> files;
  if (!ReadFolderTree(folder, archive, files)) return 1;
  std::vector<std::uint8_t> bytes = WriteArchive(files, options);
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) {
    std::fprintf(stderr, "kvapack: %s cannot be packed\n", folder.c_str());
    return 1;
  }
  if (WriteFileAtomically(archive.c_str(), bytes) != 0) {
    std::fprintf(stderr, "kvapack: cannot write %s: %s\n", archive.c_str(),
                 ErrorReason(errno).c_str());
    return 1;
  }
  std::printf("%s: %zu entries, %zu bytes\n", archive.c_str(), files.size(), bytes.size());
  return 0;
}

// Where an entry goes below the output folder, or nothing when its name could lead out of it:
// an absolute name, a drive letter, an empty, "." or ".." component, with "\" and "/" alike.
std::optional<fs::path> PathBelowOutput(const std::string& utf8Name) {
  fs::path relative;
  std::size_t start = 0;
  while (start <= utf8Name.size()) {
    std::size_t end = utf8Name.find_first_of("/\\", start);
    if (end == std::string::npos) end = utf8Name.size();
    const std::string part = utf8Name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (start == 0 && part.size() >= 2 && part[1] == ':' && std::isalpha(part[0] & 0xFF))
      return std::nullopt;
    relative /= part;
    start = end + 1;
  }
  return relative;
}

// Walks an archive's folders in order without recursion, so that no depth an archive claims can
// exhaust the stack: each folder's entries in turn, a folder's own entries right after it. Each
// record is met once: a folder that lists a record met before ends there, and a folder met before
// is not entered again, so that a walk stays in proportion to the archive (folders listing the
// same entries would make it grow with the square of their number, one holding itself would never
// end). Two walks of one archive meet the same steps.
class ArchiveWalk {
 public:
  struct Step {
    enum Kind {
      kFile,
      kFolder,          // its entries are the steps that follow, one part deeper
      kListedTwice,     // a record met before: the rest of its folder is left out
      kHoldsItself,     // a folder met before, not entered again
      kFolderUnlisted,  // a folder whose record lists entries the archive does not hold
      kNameless,        // `count` entries of a folder whose names lie outside the archive
    };
    Kind kind;
    std::string name;  // the entry's path, "/" between parts; a folder's path and "/" for the
                       // last two kinds, empty for the root
    ArchiveFileEntry entry;
    std::size_t depth;  // the parts of the entry's path, or of its folder's entries
    std::uint32_t count;
  };

  explicit ArchiveWalk(ArchiveRecord* record) : record_(record) {
    Enter(BeginArchiveFind(record, "*", nullptr), "");
  }
  ~ArchiveWalk() {
    while (!frames_.empty()) Leave();
  }
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // The next step, or false at the walk's end.
  bool Next(Step* step) {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      step->depth = frames_.size();
      step->count = 0;
      if (!frame.find) {
        *step = Step{Step::kFolderUnlisted, path_, {}, frames_.size(), 0};
        Leave();
        return true;
      }
      if (frame.started && FetchNextArchiveMatch(frame.find, nullptr) != 0) {
        // The find has been through every entry the folder lists; those it passed over had no
        // name it could read.
        const std::uint32_t nameless = frame.find->nextIndex - 2 - frame.named;
        *step = Step{Step::kNameless, path_, {}, frames_.size(), nameless};
        Leave();
        if (nameless) return true;
        continue;
      }
      frame.started = true;
      const char* stored;
      std::uint64_t recordOffset = 0;
      if (GetArchiveFoundEntry(frame.find, &step->entry, &stored, &recordOffset) != 0)
        continue;  // "." and ".."
      ++frame.named;
      std::string name;
      if (!ConvertAnsiToUtf8(stored, name)) name = stored;
      step->name = path_ + name;
      if (!listedRecords_.insert(recordOffset).second) {
        step->kind = Step::kListedTwice;
        Leave();
      } else if (!(step->entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        step->kind = Step::kFile;
      } else if (!enteredFolders_.insert(step->entry.dataOffset).second) {
        step->kind = Step::kHoldsItself;
      } else {
        step->kind = Step::kFolder;
        Enter(BeginArchiveFolderFind(record_, step->entry, nullptr), step->name + "/");
      }
      return true;
    }
    return false;
  }

 private:
  struct Frame {
    ArchiveFindState* find;  // null when the folder's record could not be read
    std::size_t pathLength;  // of the path its entries' names start with
    bool started = false;    // past the match that began the find
    std::uint32_t named = 0;
  };

  void Enter(ArchiveFindState* find, const std::string& path) {
    path_ = path;
    frames_.push_back(Frame{find, path.size()});
  }

  void Leave() {
    if (frames_.back().find) EndArchiveFind(frames_.back().find);
    frames_.pop_back();
    path_.resize(frames_.empty() ? 0 : frames_.back().pathLength);
  }

  ArchiveRecord* record_;
  std::vector<Frame> frames_;
  std::string path_;  // the folders of the deepest frame, each with its "/"
  std::set<std::uint64_t> listedRecords_;
  std::set<std::uint32_t> enteredFolders_;
};

// The most parts an entry's path has in the archive, counted no further than past `most`.
std::size_t DeepestEntry(ArchiveRecord* record, std::size_t most) {
  ArchiveWalk walk(record);
  ArchiveWalk::Step step;
  std::size_t deepest = 0;
  while (deepest <= most && walk.Next(&step))
    if (step.kind != ArchiveWalk::Step::kFolderUnlisted &&
        step.kind != ArchiveWalk::Step::kNameless)
      deepest = std::max(deepest, step.depth);
  return deepest;
}

// Lists an archive, or unpacks it below `target`. Entries are read from their own records, so two
// of one name each give their own bytes; an entry that cannot be written where it belongs is
// reported by name, and the others are still written. Nothing is written through a symbolic link
// below the output folder: each folder on the way is opened from the one before without following
// one. What is written stays in proportion to the archive: the walk meets each record once, no
// entry passes kEntryBytesMax, and the entries together may not take more stored bytes than the
// archive has. Each entry is listed once it is read (list) or written (unpack).
class Unpacker {
 public:
  Unpacker(ArchiveRecord* record, const fs::path& archive, const fs::path* target)
      : record_(record), archive_(archive), target_(target) {}
  ~Unpacker() {
    if (output_ >= 0) close(output_);
  }
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // False when any entry was refused or not written.
  bool Run() {
    using Step = ArchiveWalk::Step;
    ArchiveWalk walk(record_);
    Step step;
    // Steps deeper than this lie in a folder that could not be made.
    std::size_t unmadeDepth = SIZE_MAX;
    while (walk.Next(&step)) {
      if (step.depth > unmadeDepth) continue;
      unmadeDepth = SIZE_MAX;
      switch (step.kind) {
        case Step::kFile: WriteEntry(step.name, step.entry); break;
        case Step::kFolder:
          if (MakeFolder(step.name))
            List("", step.name + "/");
          else
            unmadeDepth = step.depth;
          break;
        case Step::kListedTwice:
          Fail(step.name, "is listed twice; the rest of its folder is not unpacked");
          break;
        case Step::kHoldsItself: Fail(step.name, "is a folder that holds itself"); break;
        case Step::kFolderUnlisted:
          if (step.name.empty())
            Fail(archive_.string(), "its root folder lists entries the archive does not hold");
          else
            Fail(step.name, ("lists entries that " + archive_.string() + " does not hold").c_str());
          break;
        case Step::kNameless: {
          const std::string entries =
              step.count == 1 ? "1 entry" : std::to_string(step.count) + " entries";
          if (step.name.empty())
            Fail(archive_.string(),
                 ("its root folder lists " + entries + " with no name within the archive").c_str());
          else
            Fail(step.name,
                 ("lists " + entries + " with no name within " + archive_.string()).c_str());
          break;
        }
      }
    }
    return ok_;
  }

 private:
  bool MakeFolder(const std::string& name) {
    if (!target_) return true;
    const std::optional<fs::path> relative = PathBelowOutput(name);
    if (!relative) return Fail(name, "would lie outside the output folder");
    const int folder = OpenFolderBelowOutput(name, *relative);
    if (folder < 0) return false;
    close(folder);
    return true;
  }

  // The output folder, made when missing; the user's own path to it may hold links.
  int OutputFolder() {
    if (output_ < 0) {
      std::error_code ignored;
      fs::create_directories(*target_, ignored);
      output_ = open(target_->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return output_;
  }

  // The folder `relative` names below the output folder, its folders made where missing and each
  // opened from the one before without following a symbolic link, so that neither a link already
  // there nor one put there meanwhile is gone through; -1, reported by the entry's name, when a
  // link or anything else is in the way.
  int OpenFolderBelowOutput(const std::string& name, const fs::path& relative) {
    int folder = OutputFolder() < 0 ? -1 : dup(output_);
    fs::path reached = *target_;
    for (auto part = relative.begin(); folder >= 0 && part != relative.end(); ++part) {
      reached /= *part;
      int inner = -1;
      if (mkdirat(folder, part->c_str(), 0777) == 0 || errno == EEXIST)
        inner = openat(folder, part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      const bool link = inner < 0 && IsLinkIn(folder, *part);
      close(folder);
      if (link) {
        RefuseLink(name, reached);
        return -1;
      }
      folder = inner;
      errno = error;
    }
    if (folder < 0) Fail(name, std::strerror(errno));
    return folder;
  }

  static bool IsLinkIn(int folder, const fs::path& name) {
    struct stat st;
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  bool RefuseLink(const std::string& name, const fs::path& link) {
    return Fail(name, ("would be written through the symbolic link " + link.string()).c_str());
  }

  void WriteEntry(const std::string& name, const ArchiveFileEntry& entry) {
    const bool packed = record_->version >= 2 && entry.packedSize != kArchivePlain;
    if (entry.dataSize > kEntryBytesMax) {
      Fail(name, kEntryTooLarge);
      return;
    }
    const std::uint64_t stored = packed ? entry.packedSize : entry.dataSize;
    if (std::uint64_t{record_->dataAreaOffset} + entry.dataOffset + stored > record_->imageSize) {
      // The archive is named as cut short once; each entry it cannot give is named all the same.
      Fail(name, cutShort_ ? "its stored data is cut off too"
                           : (archive_.string() + " is cut short: its stored data ends before "
                                                  "this entry's")
                                 .c_str());
      cutShort_ = true;
      return;
    }
    storedBytes_ += stored;
    if (storedBytes_ > record_->imageSize) {
      Fail(name, "shares its stored bytes with other entries");
      return;
    }
    ArchiveEntryStream stream;
    if (OpenArchiveEntryOf(&stream, record_, entry, 0) != 0) {
      Fail(name, "cannot be read");
      return;
    }
    std::vector<std::uint8_t> bytes(entry.dataSize);
    const bool read = ReadArchiveEntry(&stream, bytes.data(), entry.dataSize) == entry.dataSize;
    CloseArchiveEntry(&stream);
    if (!read) {
      Fail(name, "cannot be read");
      return;
    }
    if (target_ && !WriteFile(name, bytes)) return;
    // Listed once read, or once written: the listing of an unpack is what it wrote.
    List(std::to_string(entry.dataSize), packed ? name + "  (packed)" : name);
  }

  // Each line goes out as it is made, in order with the messages on standard error.
  static void List(const std::string& size, const std::string& name) {
    std::printf("%12s  %s\n", size.c_str(), name.c_str());
    std::fflush(stdout);
  }

  bool WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::optional<fs::path> relative = PathBelowOutput(name);
    if (!relative) return Fail(name, "would lie outside the output folder");
    const int folder = OpenFolderBelowOutput(name, relative->parent_path());
    if (folder < 0) return false;
    const bool written = WriteFileIn(folder, name, *relative, bytes);
    close(folder);
    return written;
  }

  // Replaces the one file and nothing else beside it.
  bool WriteFileIn(int folder, const std::string& name, const fs::path& relative,
                   const std::vector<std::uint8_t>& bytes) {
    const fs::path file = relative.filename();
    struct stat existing;
    const bool exists = fstatat(folder, file.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(existing.st_mode)) return RefuseLink(name, *target_ / relative);
    // A file this run has already written is the same file again: an entry of the same name, or
    // of a name that differs only in case where the file system ignores case.
    if (exists && written_.count({existing.st_dev, existing.st_ino}))
      return Fail(name, "has the name of an entry already unpacked");
    if (WriteFileAtomicallyAt(folder, file.c_str(), bytes) != 0)
      return Fail(name, std::strerror(errno));
    if (fstatat(folder, file.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
      written_.insert({existing.st_dev, existing.st_ino});
    return true;
  }

  bool Fail(const std::string& name, const char* reason) {
    std::fprintf(stderr, "kvapack: %s: %s\n", name.c_str(), reason);
    ok_ = false;
    return false;
  }

  ArchiveRecord* record_;
  const fs::path& archive_;
  const fs::path* target_;
  int output_ = -1;
  bool ok_ = true;
  bool cutShort_ = false;
  std::uint64_t storedBytes_ = 0;
  std::set<std::pair<dev_t, ino_t>> written_;
};

int ListOrUnpack(const fs::path& archivePath, const fs::path* target) {
  std::vector<std::uint8_t> image;
  ArchiveRecord record{};
  // An archive is at most 2 GiB; anything larger, or no regular file, is not one.
  const bool read = ReadWholeFile(AT_FDCWD, archivePath.c_str(), true, 0x7FFFFFFF, image);
  if (!read && errno != EFBIG && errno != EINVAL) {
    std::fprintf(stderr, "kvapack: cannot read %s: %s\n", archivePath.c_str(),
                 ErrorReason(errno).c_str());
    return 1;
  }
  if (!read || OpenArchiveImage(&record, image.data(), static_cast<std::uint32_t>(image.size()),
                                nullptr) != 0) {
    std::fprintf(stderr, "kvapack: %s is not an archive this engine opens\n", archivePath.c_str());
    return 1;
  }
  // Refused whole, before anything is listed or written.
  if (DeepestEntry(&record, kArchivePathPartsMax) > kArchivePathPartsMax) {
    std::fprintf(stderr, "kvapack: %s holds entries %s\n", archivePath.c_str(), TooDeep().c_str());
    ReleaseArchiveRecord(&record);
    return 1;
  }
  std::printf("version %u\n", record.version);
  std::fflush(stdout);
  const bool ok = Unpacker(&record, archivePath, target).Run();
  ReleaseArchiveRecord(&record);
  return ok ? 0 : 1;
}

// The archive a folder packs into when none is named: beside the folder, after its name, also
// when the folder is given as "." or ".."; nothing for a folder with no name, such as "/".
std::optional<fs::path> DefaultArchive(fs::path folder) {
  std::error_code error;
  if (folder.filename() == "." || folder.filename() == "..")
    folder = fs::absolute(folder, error).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  if (error || folder.filename().empty()) return std::nullopt;
  return fs::path(folder.string() + ".kva");
}

int Run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Usage();
  if (argc < 2) return WrongUsage("no command given");
  const std::string command = argv[1];
  if (command.size() > 1 && command[0] == '-') return WrongUsage("unknown option " + command);
  if (command != "pack" && command != "list" && command != "unpack")
    return WrongUsage("\"" + command + "\" is no command; the commands are pack, list and unpack");
  std::vector<std::string> positional;
  ArchiveWriterOptions options;
  bool packOptions = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--store") {
      options.pack = false;
      packOptions = true;
    } else if (arg == "--version") {
      const std::string version = i + 1 < argc ? argv[++i] : "";
      if (version.size() != 1 || version[0] < '1' || version[0] > '0' + kArchiveNewestVersion)
        return WrongUsage("--version takes 1, 2, 3 or 4");
      options.version = static_cast<std::uint16_t>(version[0] - '0');
      packOptions = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // "./-name" names a file whose name starts with "-".
      return WrongUsage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (command == "pack" && positional.empty()) return WrongUsage("pack needs a folder to pack");
  if (command == "pack" && positional.size() > 2)
    return WrongUsage("pack takes a folder and at most an archive");
  if (command == "pack") {
    fs::path folder = fs::path(positional[0]).lexically_normal();
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    const std::optional<fs::path> archive =
        positional.size() == 2 ? fs::path(positional[1]) : DefaultArchive(folder);
    if (!archive) {
      std::fprintf(stderr, "kvapack: %s has no name to give its archive; name the archive\n",
                   folder.c_str());
      return 1;
    }
    return Pack(folder, *archive, options);
  }
  if (packOptions) return WrongUsage("--store and --version are for pack alone");
  if (command == "list") {
    if (positional.size() != 1) return WrongUsage("list takes one archive");
    return ListOrUnpack(positional[0], nullptr);
  }
  if (positional.size() != 2) return WrongUsage("unpack takes an archive and a folder");
  fs::path target = positional[1];
  return ListOrUnpack(positional[0], &target);
}
}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG and is reported like any other failed write,
  // the listing on standard output too, instead of the limit's signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 1;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvapack: %s\n", e.what());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kvapack: the listing could not be written to standard output\n");
    return 1;
  }
  return status;
}
