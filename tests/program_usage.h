// For tests of a program's usage: asked for with --help or -h it goes to standard output with
// status 0 and nothing else starts; after a wrong argument a line saying what was wrong, then the
// same text, go to standard error with status 2.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write_failures.h"

namespace usage_test {

// What a program run from a shell with `arguments` (shell words) wrote to one stream, the other
// thrown away, and its status. The program replaces the shell, so the alarm bounds the program
// itself: a program that starts its work instead of printing its usage ends by SIGALRM after 60 s.
inline std::string RunForOneStream(const std::string& program, const std::string& arguments,
                                   bool standardOutput, int* status) {
  std::string said;
  const std::string command =
      "exec " + program + " " + arguments + (standardOutput ? " 2>/dev/null" : " >/dev/null");
  *status = writefail::RunProgram({"/bin/sh", "-c", command}, &said, RLIM_INFINITY, 60);
  return said;
}

// Arguments a program does not take (shell words), and what it says was wrong with them.
struct WrongArguments {
  std::string arguments;
  std::string fault;
};

// `program --help` and `program -h` print a usage starting with "usage: " and the program's name
// on standard output, with status 0 and nothing on standard error; each of `wrongArguments` prints
// "<name>: <fault>" and then that usage on standard error, with status 2 and nothing on standard
// output.
inline void ExpectUsage(const std::string& program, const std::string& name,
                        const std::vector<WrongArguments>& wrongArguments) {
  int status = -1;
  const std::string usage = RunForOneStream(program, "--help", true, &status);
  EXPECT_EQ(status, 0) << usage;
  EXPECT_EQ(usage.rfind("usage: " + name + " ", 0), 0u) << usage;
  EXPECT_EQ(RunForOneStream(program, "--help", false, &status), "");
  EXPECT_EQ(RunForOneStream(program, "-h", true, &status), usage);
  EXPECT_EQ(status, 0);
  for (const WrongArguments& wrong : wrongArguments) {
    SCOPED_TRACE(wrong.arguments);
    EXPECT_EQ(RunForOneStream(program, wrong.arguments, false, &status),
              name + ": " + wrong.fault + "\n" + usage);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(RunForOneStream(program, wrong.arguments, true, &status), "");
    EXPECT_EQ(status, 2);
  }
}

}  // namespace usage_test
