// Why one of the game's files could not be loaded, in terms a player can mend: the file is
// missing, cannot be read (with the system's reason), or is damaged.
#pragma once

#include <string>

enum class LoadFailureKind { Missing, Unreadable, Damaged };

struct LoadFailureCause {
  LoadFailureKind kind;
  std::string reason;   // Unreadable: the system's reason
  std::string archive;  // the archive that stands for the file's folder, when one does
};

// The cause for `path`, relative to the working folder. With `archivesToo` the file was read
// through the engine, which looks in the archive named after one of its folders ("image.kva"
// for "image/title.bmp") before the folder itself, and there only when such an archive opens.
LoadFailureCause FindLoadFailureCause(const char* path, bool archivesToo);
