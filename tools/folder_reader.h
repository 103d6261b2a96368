// Reading for kvapack: the folder it packs, as the archive writer takes it, and a file whole. The
// bounds pack keeps are the ones unpack keeps, so that whatever kvapack packs it also unpacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/archive.h"
#include "tools/archive_writer.h"

// The most one entry may hold. kvapack keeps an entry whole in memory while it writes it, and an
// LZ block can expand about 2,000 times, so a small archive could otherwise claim gigabytes; a
// larger file is refused when packing too, and the engine holds the same bound on a packed entry.
constexpr std::uint64_t kEntryBytesMax = kArchivePackedEntryBytesMax;
constexpr const char* kEntryTooLarge = "is larger than the 64 MiB one entry may hold";

// Said of an entry, or of a folder being packed, whose path has more parts than the engine opens.
inline std::string TooDeep() {
  return "more than " + std::to_string(kArchivePathPartsMax) +
         " deep, deeper than the engine opens";
}

// The system's reason for an errno, in words that fit a path: a path the system cannot take
// whole is said to be too long as a path, not as the name the system's own text speaks of.
std::string ErrorReason(int error);

// Reads a regular file of at most `limit` bytes whole, `path` taken from the folder open as `at`
// (AT_FDCWD: the working folder), through a symbolic link only with `followLink`. False with
// errno set when it cannot be opened or read, EFBIG when it is larger than `limit` (told from its
// size, before anything is read), and EINVAL when it is no regular file: a pipe or a device could
// give bytes without end.
bool ReadWholeFile(int at, const char* path, bool followLink, std::uint64_t limit,
                   std::vector<std::uint8_t>& bytes);

// Every file and folder below `folder` as the writer's entries, each named once, in code page 932
// with "\" between parts. Only regular files and folders are packed, and no symbolic link is
// followed below `folder`: a link, named pipe, device or socket is refused, and so is a name the
// engine could not tell from another of its folder (one code page 932 form, or a difference in
// case alone). `archive`, when it
// lies in the folder, is left out, and so are the temporaries a killed write of it left. False
// when anything was refused, each refused entry named on standard error.
bool ReadFolderTree(const std::filesystem::path& folder, const std::filesystem::path& archive,
                    std::vector<ArchiveWriterFile>& files);
