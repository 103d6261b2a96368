// The capture of standard error that tests of failed writes read their messages from.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "write_failures.h"

namespace {

// Code that prints far more than a pipe holds (1 MiB) goes on, and every byte is taken: a
// regression that floods standard error fails its test instead of blocking it. In a child, so
// that a capture that blocks is ended by the child's alarm.
TEST(StderrPipe, TakesMoreThanAPipeHolds) {
  std::string said;
  const int status = writefail::RunInChild(
      [] {
        alarm(60);  // the parent's wait is bounded by this
        const std::string line = std::string(1023, 'x') + "\n";
        std::string taken;
        {
          writefail::StderrPipe capture;
          for (int i = 0; i < 1024; ++i) std::fputs(line.c_str(), stderr);
          std::fputs("end\n", stderr);
          taken = capture.Take();
        }
        std::printf("%zu bytes, %s", taken.size(), taken.ends_with("x\nend\n") ? "whole" : "cut");
      },
      &said);
  EXPECT_EQ(status, 0) << "the capture blocked the printing code; it said: " << said;
  EXPECT_EQ(said, "1048580 bytes, whole");
}

// With descriptors for its two pipes but none for a copy of standard error, the capture takes
// nothing and the program goes on, standard error where it was.
TEST(StderrPipe, WithoutADescriptorToSpareCapturesNothing) {
  std::string said;
  const int status = writefail::RunInChild(
      [] {
        alarm(60);  // the parent's wait is bounded by this
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
          highest = std::max(highest, std::stoi(entry.path().filename().string()));
        // Every descriptor below the limit is taken but the four past the highest open one.
        const rlimit limit{static_cast<rlim_t>(highest) + 5, static_cast<rlim_t>(highest) + 5};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        int fd;
        while ((fd = dup(STDERR_FILENO)) >= 0 && fd <= highest) {
        }
        if (fd >= 0) close(fd);
        std::string taken;
        {
          writefail::StderrPipe capture;
          std::fputs("to standard error\n", stderr);
          taken = capture.Take();
        }
        std::printf("taken: \"%s\"", taken.c_str());
      },
      &said);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "to standard error\ntaken: \"\"");
}

}  // namespace
