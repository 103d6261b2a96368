// A test program ends on SIGTERM and on SIGINT while SDL runs in it, as timeout and a Ctrl-C at the
// terminal expect: SDL would turn either into a quit event, which no test reads (the tests' main
// keeps its own handler in place, tests/test_main.cpp).
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "xvfb_support.h"

namespace {

constexpr int kQuitEventStatus = 3;

// Run by the test below as a process of its own: starts SDL's video and events as the engine
// does, says so on its standard output, then waits a minute for a signal, ending with
// kQuitEventStatus if one arrives as SDL's quit event instead.
TEST(TestProgramSignals, HolderProcess) {
  if (!std::getenv("TEST_PROGRAM_SIGNALS_HOLDER"))
    GTEST_SKIP() << "runs only as the helper of the test below";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const char started[] = "SDL started\n";
  ASSERT_EQ(write(STDOUT_FILENO, started, sizeof started - 1),
            static_cast<ssize_t>(sizeof started - 1));
  for (int tick = 0; tick < 600; ++tick) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) std::_Exit(kQuitEventStatus);
    usleep(100000);
  }
  SDL_Quit();
}

// What the helper wrote on its standard output until it said SDL has started, or until it ended or
// a minute passed.
std::string ReadUntilStarted(int from) {
  std::string out;
  for (int waited = 0; waited < 600 && out.find("SDL started\n") == std::string::npos; ++waited) {
    pollfd ready{from, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(TestProgramSignals, EachEndsTheProgramWhileSdlRuns) {
  constexpr struct {
    const char* name;
    int signal;
  } kCases[] = {{"SIGTERM, as timeout sends it", SIGTERM}, {"SIGINT, as a Ctrl-C", SIGINT}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      dup2(pipeEnds[1], STDOUT_FILENO);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      setenv("TEST_PROGRAM_SIGNALS_HOLDER", "1", 1);
      execl("/proc/self/exe", "platform_tests", "--gtest_filter=TestProgramSignals.HolderProcess",
            nullptr);
      _exit(127);
    }
    close(pipeEnds[1]);
    const std::string said = ReadUntilStarted(pipeEnds[0]);
    close(pipeEnds[0]);
    EXPECT_NE(said.find("SDL started\n"), std::string::npos)
        << "the helper did not start SDL within a minute:\n"
        << said;
    kill(holder, c.signal);
    int status = 0;
    const bool ended = xvfb::WaitForChild(holder, 600, &status);
    if (!ended) xvfb::KillChild(holder);
    ASSERT_TRUE(ended) << "the helper ran on a minute past the signal";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kQuitEventStatus)
        << "the signal became SDL's quit event";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << "the helper did not end by the signal (status " << status << ")";
  }
}

}  // namespace
