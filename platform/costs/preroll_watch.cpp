// What the program has done, for the wait for preroll: the process's CPU clock, and the time each
// streaming thread ran or waited for a core as the kernel's schedstat counts it.
#include "platform/costs/preroll_watch.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The time a thread of the process ran and waited to run, in nanoseconds; 0 once it has ended, or
// where the kernel does not count it.
std::int64_t ThreadWantedNs(long thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/schedstat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  unsigned long long ran = 0, waited = 0;
  const bool read = std::fscanf(file, "%llu %llu", &ran, &waited) == 2;
  std::fclose(file);
  return read ? static_cast<std::int64_t>(ran + waited) : 0;
}

}  // namespace

ThreadsTime ReadThreadsTime(const std::vector<long>& streaming) {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  ThreadsTime done;
  done.cpuUs = static_cast<std::int64_t>(spent.tv_sec) * 1'000'000 + spent.tv_nsec / 1000;
  for (const long thread : streaming) done.streamingUs += ThreadWantedNs(thread) / 1000;
  return done;
}
