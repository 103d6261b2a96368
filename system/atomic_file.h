// Whole-file writes that a crash or a power cut at any moment leaves as either the previous file
// or the new one, never as an empty or half-written file.
#pragma once

#include <cstdint>
#include <span>

// What a write does with the temporaries of the same file that earlier writes left when they were
// killed. Only a program that owns the file's folder (the game and its saves) asks for them to be
// removed: a tool that writes into the user's folders leaves everything but its file alone.
enum class StaleTemporaries { kKeep, kRemove };

// Writes the bytes to a temporary file beside `path`, syncs it, renames it over `path` and syncs
// the folder, so the rename itself survives a power cut. 0 on success; on failure -1 with errno
// set, the previous file untouched and no temporary file left behind. The temporary of "name" is
// ".name.partial-" and six letters or digits (a long name is shortened to fit, with a check of
// the whole added); with kRemove, regular files of exactly that form for this file are removed
// first, but for one that a writer still at work holds locked. A write past the process's
// file-size limit fails with EFBIG like any other failed write: the limit's signal, which would
// end the program by default, is held off for the calling thread while it writes.
int WriteFileAtomically(const char* path, std::span<const std::uint8_t> bytes,
                        StaleTemporaries stale = StaleTemporaries::kKeep);

// True when `candidate` is the name (no folder) of a temporary a write of the file named `name`
// makes beside it, as one a killed write leaves.
bool IsAtomicWriteTemporaryOf(const char* candidate, const char* name);

// The same within the open folder `folder`, for `name` one name with no "/" in it. Nothing is
// looked up by path, so a symbolic link put in place of a folder on the way meanwhile cannot
// lead the write elsewhere; a link at `name` itself is replaced by the file, never written through.
int WriteFileAtomicallyAt(int folder, const char* name, std::span<const std::uint8_t> bytes,
                          StaleTemporaries stale = StaleTemporaries::kKeep);
