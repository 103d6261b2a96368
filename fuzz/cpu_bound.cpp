// The fuzz build's bound on the CPU one input may take (scripts/fuzz states it): each input runs
// with a timer on the process's CPU clock, which counts every thread and not the wall clock that
// libFuzzer's own -timeout counts, armed as the input starts and disarmed as it ends. An input
// still running when it fires is a finding: its thread says so and aborts, and libFuzzer keeps
// the input with that thread's stack. The target's own LLVMFuzzerTestOneInput is reached through
// the linker's --wrap (fuzz/CMakeLists.txt), so no target has to know of the bound.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define FUZZ_TEXT(value) #value
#define FUZZ_NUMBER(value) FUZZ_TEXT(value)

namespace {

timer_t cpuTimer;

void OnCpuBound(int) {
  static const char kMessage[] = "==fuzz== ERROR: the input took more than " FUZZ_NUMBER(
      FUZZ_CPU_LIMIT_S) " s of CPU (cpu_limit_s in scripts/fuzz)\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
  std::abort();
}

// The timer's signal goes to the thread that runs the inputs, whose stack then shows where the
// input spent.
bool MakeCpuTimer() {
  struct sigaction action {};
  action.sa_handler = OnCpuBound;
  sigemptyset(&action.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGXCPU;
  event._sigev_un._tid = gettid();  // glibc names no field for SIGEV_THREAD_ID
  if (sigaction(SIGXCPU, &action, nullptr) != 0 ||
      timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &cpuTimer) != 0)
    std::abort();
  return true;
}

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool made = MakeCpuTimer();
  (void)made;
  const itimerspec bound{{0, 0}, {FUZZ_CPU_LIMIT_S, 0}};
  const itimerspec off{};
  timer_settime(cpuTimer, 0, &bound, nullptr);
  const int result = __real_LLVMFuzzerTestOneInput(data, size);
  timer_settime(cpuTimer, 0, &off, nullptr);
  return result;
}
