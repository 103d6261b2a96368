// The example program as a user runs it from a shell: its arguments, the files it cannot load,
// and an engine that does not start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_usage.h"
#include "temp_folder.h"

namespace {

// Asked for its usage, the example prints it and opens no window; an argument it does not take,
// a second graph or a count of frames that is no number gets what was wrong and the usage as an
// error.
TEST(MovingGraphProgram, PrintsItsUsageOnStandardOutputWhenAsked) {
  usage_test::ExpectUsage(MOVING_GRAPH_PROGRAM, "moving_graph",
                          {{"--frobnicate", "unknown option --frobnicate"},
                           {"a.bmp b.bmp", "one graph file at most: b.bmp is a second"},
                           {"--frames=x", "--frames= takes a count of frames, in digits"},
                           {"--frames=", "--frames= takes a count of frames, in digits"},
                           {"--sound=", "--sound= names no sound file"},
                           {"''", "an empty argument names no file"}});
}

// Headless, with the leak checker told of the system libraries' own: what the example printed on
// standard error, and its status.
std::string RunHeadless(const std::string& arguments, int* status) {
  return usage_test::RunForOneStream(
      "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS " " MOVING_GRAPH_PROGRAM
      " --frames=1",
      arguments, false, status);
}

// A file it cannot load is named after the program, with the system's reason when the file cannot
// be read, else as one the engine does not read; it ends with status 1.
TEST(MovingGraphProgram, NamesAFileItCannotLoadAndWhy) {
  const TempFolder folder("moving_graph_files");
  const std::string dir = folder.string();
  std::ofstream(dir + "/junk.bmp") << "not a picture";
  std::ofstream(dir + "/junk.wav") << "not a sound";
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/missing.png", dir + "/missing.png: No such file or directory"},
      {dir, dir + ": Is a directory"},
      {dir + "/junk.bmp",
       dir + "/junk.bmp: it is damaged, or not a picture or movie the engine reads"},
      {"--sound=" + dir + "/missing.wav", dir + "/missing.wav: No such file or directory"},
      {"--sound=" + dir + "/junk.wav",
       dir + "/junk.wav: it is damaged, or not a sound the engine reads"},
  };
  for (const auto& [arguments, named] : cases) {
    SCOPED_TRACE(arguments);
    int status = -1;
    const std::string said = RunHeadless(arguments, &status);
    EXPECT_EQ(status, 1) << said;
    const std::string line = "moving_graph: cannot load " + named + "\n";
    ASSERT_GE(said.size(), line.size()) << said;
    EXPECT_EQ(said.substr(said.size() - line.size()), line) << said;
  }
}

// With no display the engine does not start: the example says so, ends with status 1, and leaves
// nothing in the temporary folder (its own picture is written only once the engine runs).
TEST(MovingGraphProgram, SaysWhenTheEngineDoesNotStartAndLeavesNoFile) {
  const TempFolder temporary("moving_graph_tmp");
  int status = -1;
  const std::string said = usage_test::RunForOneStream(
      "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR=" + temporary.string() +
          " LSAN_OPTIONS=print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS
          " " MOVING_GRAPH_PROGRAM,
      "", false, &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("moving_graph: the engine did not start: there is no display to open a "
                      "window on\n"),
            std::string::npos)
      << said;
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace
