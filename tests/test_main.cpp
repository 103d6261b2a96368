// The main of every test program: tests run headless (SDL's dummy video and audio drivers unless a
// test's environment names others, as the Xvfb tests' child processes do), and leaks in system
// libraries that SDL loads, or in libvorbisenc's set-up for 5.1 sound, are not ours to report.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libvorbisenc.so\n";
}

namespace {

// SDL turns SIGTERM and SIGINT into a quit event for the program to read, as a window close, and
// a test never reads it: a test program would run on past timeout's SIGTERM or a Ctrl-C. SDL
// leaves a handler it finds in place, so this one is set first and ends the program by the signal.
void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, EndBySignal);
  std::signal(SIGINT, EndBySignal);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
