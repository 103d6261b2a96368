// What the program has done, for the wait for preroll: the process's CPU clock, and the time each
// of its other threads ran or waited for a core as the kernel's schedstat counts it.
#include "platform/costs/preroll_watch.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The time the threads of the process but `excluded` ran and waited to run, in nanoseconds.
std::int64_t OtherThreadsNs(long excluded) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  std::int64_t wanted = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.' || std::atol(task->d_name) == excluded) continue;
    const std::string path = std::string("/proc/self/task/") + task->d_name + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) continue;  // the thread has ended
    unsigned long long ran = 0, waited = 0;
    if (std::fscanf(file, "%llu %llu", &ran, &waited) == 2)
      wanted += static_cast<std::int64_t>(ran + waited);
    std::fclose(file);
  }
  closedir(tasks);
  return wanted;
}

}  // namespace

ThreadsTime ReadThreadsTime() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  ThreadsTime done;
  done.cpuUs = static_cast<std::int64_t>(spent.tv_sec) * 1'000'000 + spent.tv_nsec / 1000;
  done.othersUs = OtherThreadsNs(syscall(SYS_gettid)) / 1000;
  return done;
}
