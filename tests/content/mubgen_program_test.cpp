// The mubgen program when a file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content_fixture.h"
#include "program_usage.h"
#include "write_failures.h"

using namespace content_test;

namespace {

// Under a file-size limit (as on a full disk) the generator names the file it could not write,
// leaves no temporary and ends with status 1; the limit's signal would otherwise end it without a
// word.
TEST(MubgenProgram, UnderAFileSizeLimitNamesTheFileAndLeavesNoTemporary) {
  const TempFolder dir("mubgen_limited");
  const std::string out = dir.string() + "/out";
  std::string said;
  const int status = writefail::RunProgram({MUBGEN_PROGRAM, SourceDir(), out}, &said, 4096);
  EXPECT_EQ(status, 1) << said;
  EXPECT_EQ(said.rfind("mubgen: " + out + "/", 0), 0u) << said;
  EXPECT_NE(said.find(": cannot be written: File too large"), std::string::npos) << said;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
        << entry.path();
}

// Asked for its usage, the generator prints it and does nothing else; an option it does not know,
// or arguments of no form it takes, get what was wrong and the usage as an error.
TEST(MubgenProgram, PrintsItsUsageOnStandardOutputWhenAsked) {
  usage_test::ExpectUsage(
      MUBGEN_PROGRAM, "mubgen",
      {{"", "no source folder given"},
       {"--frobnicate x", "unknown option --frobnicate"},
       {"source --frobnicate", "unknown option --frobnicate"},
       {"--check", "--check takes a source folder"},
       {"--replay a b", "--replay takes a source folder, a text replay and the replay to write"},
       {"--resources a", "--resources takes a source folder and the C++ file to write"},
       {"--dump-map", "--dump-map takes one map file"},
       {"--dump-replay a b", "--dump-replay takes one replay file"},
       {"source", "expected a source folder and an output folder"},
       {"a b c", "expected a source folder and an output folder"}});
}

// A file to print as source text that is not there, or too short to be one, is named after the
// program and the file.
TEST(MubgenProgram, NamesADumpedFileItCannotRead) {
  const TempFolder dir("mubgen_dump");
  const std::string missing = dir.string() + "/missing.mdt";
  const std::string shortFile = dir.string() + "/short.rp";
  WriteFileText(shortFile, "rp");
  const std::pair<std::string, std::string> cases[] = {
      {"--dump-map " + missing, "mubgen: " + missing + ": cannot be read\n"},
      {"--dump-replay " + shortFile, "mubgen: " + shortFile + ": too short\n"},
  };
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(arguments);
    int status = -1;
    EXPECT_EQ(usage_test::RunForOneStream(MUBGEN_PROGRAM, arguments, false, &status), said);
    EXPECT_EQ(status, 1);
  }
}

}  // namespace
