// What the program's threads have done, for the wait for preroll: the process's CPU clock, and the
// time each thread waited for a core as the kernel's schedstat counts it.
#include "platform/costs/preroll_watch.h"

#include <dirent.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// The time the threads of the process waited to run, in nanoseconds; 0 where the kernel does not
// count it.
std::int64_t ThreadsWaitNs() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  std::int64_t waited = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + task->d_name + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) continue;  // the thread has ended
    unsigned long long ran = 0, wait = 0;
    if (std::fscanf(file, "%llu %llu", &ran, &wait) == 2) waited += static_cast<std::int64_t>(wait);
    std::fclose(file);
  }
  closedir(tasks);
  return waited;
}

}  // namespace

ThreadsTime ReadThreadsTime() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return {static_cast<std::int64_t>(spent.tv_sec) * 1'000'000 + spent.tv_nsec / 1000,
          ThreadsWaitNs() / 1000};
}
