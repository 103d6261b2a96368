// The installed file function table, the file and memory stream tables and memory streams.
#include "files/file_table.h"

#include <cstring>

#include "files/archive_file.h"
#include "files/win32_file.h"
#include "system/tracked_memory.h"

namespace {

// The twelve entries follow the FileFunctionTable order: open, close, tell, seek, read, eof, idle
// check, directory change and get, and the three find calls.
constexpr FileFunctionTable kWin32Set = {
    Win32FileOpen,   Win32FileClose,     Win32FileTell,      Win32FileSeek,
    Win32FileRead,   Win32FileEof,       Win32FileIdleCheck, Win32FileChangeDir,
    Win32FileGetDir, Win32FileFindFirst, Win32FileFindNext,  Win32FileFindClose,
};

constexpr FileFunctionTable kArchiveSet = {
    ArchiveFSOpen,   ArchiveFSClose,     ArchiveFSTell,      ArchiveFSSeek,
    ArchiveFSRead,   ArchiveFSEof,       ArchiveFSIdleCheck, ArchiveFSChangeDir,
    ArchiveFSGetDir, ArchiveFSFindFirst, ArchiveFSFindNext,  ArchiveFSFindClose,
};

// The file stream operations forward through fileFunctionTable at each call, so installing another
// table changes every open file stream.
constexpr StreamOps kFileStreamOps = {TellStreamFile, SeekStreamFile,      ReadStreamFile,
                                      EofStreamFile,  IdleCheckStreamFile, CloseStreamFile};
constexpr StreamOps kMemoryStreamOps = {TellMemoryStream, SeekMemoryStream,      ReadMemoryStream,
                                        EofMemoryStream,  IdleCheckMemoryStream, CloseMemoryStream};

// These are writable copies handed out by GetFileStreamOps and GetMemoryStreamOps, and
// ResetStreamOps restores both from the constants.
StreamOps fileStreamOps = kFileStreamOps;
StreamOps memoryStreamOps = kMemoryStreamOps;
// Only a call to SelectFileFunctions with a null table reads this setting, so it takes effect once
// SetNoArchiveSetting has run first.
int noArchiveSetting = 0;

MemoryStreamRecord* AsMemoryStream(std::intptr_t handle) {
  return reinterpret_cast<MemoryStreamRecord*>(handle);
}

}  // namespace

FileFunctionTable fileFunctionTable = kArchiveSet;

int SelectFileFunctions(const FileFunctionTable* table) {
  if (table) {
    // The table is copied by value, so the caller's table need not outlive this call.
    fileFunctionTable = *table;
  } else {
    // Only the value 1 selects the Win32 set, and any other value keeps the archive set.
    fileFunctionTable = noArchiveSetting == 1 ? kWin32Set : kArchiveSet;
  }
  return 0;
}

int SetNoArchiveSetting(int noArchive) {
  noArchiveSetting = noArchive;
  return 0;
}

const FileFunctionTable* GetArchiveFileFunctions() { return &kArchiveSet; }
const FileFunctionTable* GetWin32FileFunctions() { return &kWin32Set; }

FileHandle OpenStreamFile(const char* path, int cacheFlag, int reserved, int noWaitFlag) {
  return fileFunctionTable.open(path, cacheFlag, reserved, noWaitFlag);
}
int CloseStreamFile(std::intptr_t handle) { return fileFunctionTable.close(handle); }
std::int32_t TellStreamFile(std::intptr_t handle) { return fileFunctionTable.tell(handle); }
int SeekStreamFile(std::intptr_t handle, std::int32_t offset, int origin) {
  return fileFunctionTable.seek(handle, offset, origin);
}
std::size_t ReadStreamFile(void* buffer, std::size_t size, std::size_t count,
                           std::intptr_t handle) {
  return fileFunctionTable.read(buffer, size, count, handle);
}
int EofStreamFile(std::intptr_t handle) { return fileFunctionTable.eof(handle); }
int IdleCheckStreamFile(std::intptr_t handle) { return fileFunctionTable.idleCheck(handle); }

StreamOps* GetFileStreamOps() { return &fileStreamOps; }
StreamOps* GetMemoryStreamOps() { return &memoryStreamOps; }

int ResetStreamOps() {
  fileStreamOps = kFileStreamOps;
  memoryStreamOps = kMemoryStreamOps;
  return 0;
}

// The record points at the caller's bytes without copying them, so the data must outlive the
// stream, and closing it frees only the record. A negative size becomes 0.
MemoryStreamRecord* OpenMemoryStream(const void* data, std::int32_t size) {
  auto* record = static_cast<MemoryStreamRecord*>(TrackedAlloc(sizeof(MemoryStreamRecord)));
  if (!record) return nullptr;
  record->data = static_cast<const std::uint8_t*>(data);
  record->size = size < 0 ? 0 : size;
  record->position = 0;
  record->endFlag = 0;
  return record;
}

std::int32_t TellMemoryStream(std::intptr_t handle) { return AsMemoryStream(handle)->position; }

int SeekMemoryStream(std::intptr_t handle, std::int32_t offset, int origin) {
  MemoryStreamRecord* record = AsMemoryStream(handle);
  // Origin 1 counts from the current position, 2 from the end, and any other value from the start.
  std::int64_t position = origin == 1   ? std::int64_t{record->position} + offset
                          : origin == 2 ? std::int64_t{record->size} + offset
                                        : std::int64_t{offset};
  // The position is clamped to between 0 and size: with size 100 and position 90, seeking +20 from
  // the current position lands on 100.
  if (position > record->size) position = record->size;
  if (position < 0) position = 0;
  record->position = static_cast<std::int32_t>(position);
  record->endFlag = 0;
  return 0;
}

std::size_t ReadMemoryStream(void* buffer, std::size_t size, std::size_t count,
                             std::intptr_t handle) {
  MemoryStreamRecord* record = AsMemoryStream(handle);
  // Only a read that starts at or past the end sets the end flag, and every seek and successful
  // read clear it.
  if (record->position >= record->size) {
    record->endFlag = 1;
    return 0;
  }
  if (count == 0) return 0;
  auto remaining = static_cast<std::uint64_t>(record->size - record->position);
  // A product that does not fit 64 bits certainly exceeds what remains.
  bool tooMuch = size != 0 &&
                 (count > remaining / size || static_cast<std::uint64_t>(size) * count > remaining);
  // With an element size of 4, a count of 10 and 10 bytes remaining, count becomes 2 and 8 bytes
  // are copied.
  if (tooMuch) count = static_cast<std::size_t>(remaining / size);
  if (count != 0) {
    std::size_t bytes = size * count;
    std::memcpy(buffer, record->data + record->position, bytes);
    record->position += static_cast<std::int32_t>(bytes);
    record->endFlag = 0;
    return count;
  }
  // Fewer bytes than one element remain: they are copied and count as one element.
  std::memcpy(buffer, record->data + record->position, static_cast<std::size_t>(remaining));
  // The position moves to the end, so the next read reports end of stream.
  record->position = record->size;
  record->endFlag = 0;
  return 1;
}

int EofMemoryStream(std::intptr_t handle) { return AsMemoryStream(handle)->endFlag; }

// A memory stream always reports itself ready.
int IdleCheckMemoryStream(std::intptr_t) { return 1; }

int CloseMemoryStream(std::intptr_t handle) {
  TrackedFree(AsMemoryStream(handle));
  return 0;
}

const MemoryStreamRecord* FindMemoryStream(const StreamRecord& stream) {
  // A stream is recognized by its read operation alone, so a record whose read entry was replaced
  // is not found.
  return stream.ops.read == ReadMemoryStream ? AsMemoryStream(stream.handle) : nullptr;
}
