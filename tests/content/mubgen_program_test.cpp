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
// or arguments of no form it takes, get the usage as an error.
TEST(MubgenProgram, PrintsItsUsageOnStandardOutputWhenAsked) {
  usage_test::ExpectUsage(MUBGEN_PROGRAM, "mubgen",
                          {"", "--frobnicate x", "source --frobnicate", "--check", "a b c"});
}

}  // namespace
