// The example program's arguments, as a user gives them from a shell.
#include <gtest/gtest.h>

#include "program_usage.h"

namespace {

// Asked for its usage, the example prints it and opens no window; an argument it does not take,
// a second graph or a count of frames that is no number gets the usage as an error.
TEST(MovingGraphProgram, PrintsItsUsageOnStandardOutputWhenAsked) {
  usage_test::ExpectUsage(MOVING_GRAPH_PROGRAM, "moving_graph",
                          {"--frobnicate", "a.bmp b.bmp", "--frames=x", "--frames=", "--sound="});
}

}  // namespace
