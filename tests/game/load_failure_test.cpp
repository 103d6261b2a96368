// What the game tells of a file it could not load: missing, unreadable or damaged, and the archive
// that stands for its folder when the engine read it from there.
#include "game/load_failure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "game_test_support.h"

using namespace gametest;

namespace {

namespace fs = std::filesystem;

// One row of the table: make builds the files, then the lookup of path is expected to give kind,
// reason and archive.
struct Case {
  const char* what;
  std::function<void()> make;  // in a working folder holding data/map/ and replay/
  const char* path;
  // True for reads by the engine, which in these cases also count an archive named after the
  // folder; false for the C library, which does not.
  bool throughEngine;
  LoadFailureKind kind;
  // Empty except for Unreadable, where it is the system's error text, e.g. strerror(EISDIR) for a
  // folder in the file's place.
  std::string reason;
  // The archive file, folder name plus ".kva", that stands for the folder; empty when none is
  // counted.
  std::string archive;
};

TEST(LoadFailureTest, TellsAMissingFileFromAnUnreadableAndADamagedOne) {
  // Five bytes the game cannot decode, so a file holding them is Damaged.
  const Bytes picture = {'B', 'M', 1, 2, 3};
  const auto nothing = [] {};
  const Case cases[] = {
      {"a folder that is not there", nothing, "image/title.bmp", true, LoadFailureKind::Missing, "",
       ""},
      {"a file not in its folder", [] { fs::create_directory("image"); }, "image/title.bmp", true,
       LoadFailureKind::Missing, "", ""},
      {"a stage map not there", nothing, "data/map/07.mdt", false, LoadFailureKind::Missing, "",
       ""},
      {"a file where its folder should be", [] { WriteFile("image", {1}); }, "image/title.bmp",
       true, LoadFailureKind::Missing, "", ""},
      {"a folder in the file's place", [] { fs::create_directories("image/title.bmp"); },
       "image/title.bmp", true, LoadFailureKind::Unreadable, std::strerror(EISDIR), ""},
      {"a file the game cannot decode",
       [&] {
         fs::create_directory("image");
         WriteFile("image/title.bmp", picture);
       },
       "image/title.bmp", true, LoadFailureKind::Damaged, "", ""},
      {"an archive standing for the folder", [&] { WriteFile("image.kva", picture); },
       "image/title.bmp", true, LoadFailureKind::Damaged, "", "image.kva"},
      {"an archive beside a folder of the file",
       [&] {
         fs::create_directory("image");
         WriteFile("image/title.bmp", picture);
         // With both present the archive is still named, so it comes before the folder.
         WriteFile("image.kva", picture);
       },
       "image/title.bmp", true, LoadFailureKind::Damaged, "", "image.kva"},
      {"an archive the C library does not look in", [&] { WriteFile("data.kva", picture); },
       "data/player.dat", false, LoadFailureKind::Missing, "", ""},
      {"a folder named as an archive", [] { fs::create_directory("image.kva"); }, "image/title.bmp",
       true, LoadFailureKind::Missing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is made on each pass before make runs, so one case's files never reach the next.
    WorkingFolder folder;
    c.make();
    const LoadFailureCause cause = FindLoadFailureCause(c.path, c.throughEngine);
    EXPECT_EQ(cause.kind, c.kind);
    EXPECT_EQ(cause.reason, c.reason);
    EXPECT_EQ(cause.archive, c.archive);
  }
}

}  // namespace
