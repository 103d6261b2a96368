// Whole-file writes that a crash or a power cut at any moment leaves as either the previous file
// or the new one, never as an empty or half-written file.
#pragma once

#include <cstdint>
#include <span>

// Writes the bytes to a temporary file beside `path`, syncs it, renames it over `path` and syncs
// the folder, so the rename itself survives a power cut. 0 on success; on failure -1 with errno
// set, the previous file untouched and no temporary file left behind. Temporary files of `path`
// that an earlier write left when it was killed are removed first. A write past the process's
// file-size limit fails with EFBIG like any other failed write: the limit's signal, which would
// end the program by default, is held off for the calling thread while it writes.
int WriteFileAtomically(const char* path, std::span<const std::uint8_t> bytes);

// The same within the open folder `folder`, for `name` one name with no "/" in it. Nothing is
// looked up by path, so a symbolic link put in place of a folder on the way meanwhile cannot
// lead the write elsewhere; a link at `name` itself is replaced by the file, never written through.
int WriteFileAtomicallyAt(int folder, const char* name, std::span<const std::uint8_t> bytes);
