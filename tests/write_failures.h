// For tests of what a program does when a file cannot be written: a file size limit stands in
// for a full disk (writes past it fail with EFBIG), and works for any user, root included; a write
// can be ended, or held while something else happens, at a chosen system call.
#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace writefail {

// While alive, no file this process writes may grow past `bytes`.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

// From here on the kernel ends the calling process with SIGSYS the moment it syncs a file, as a
// kill or a power cut ends a write part way: for a child process that writes, and leaves behind
// what such a write leaves. No core file is written. False when the kernel does not allow it.
inline bool EndAtTheNextSync() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  const rlimit noCore{0, 0};
  return setrlimit(RLIMIT_CORE, &noCore) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What the process writes to standard error while alive, through a pipe: a file, as gtest's own
// capture uses, would meet the file size limit too. A thread reads the pipe as it fills, so code
// that prints more than a pipe holds goes on and its test can fail, instead of blocking.
class StderrPipe {
 public:
  StderrPipe() {
    // Without its pipes or a copy of standard error to put back, nothing is captured.
    if (pipe2(pipe_, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0 || (saved_ = dup(2)) < 0) {
      for (const int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
      return;
    }
    std::fflush(stderr);
    dup2(pipe_[1], 2);
    reader_ = std::thread([this] { Read(); });
  }
  ~StderrPipe() { Take(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Ends the capture; everything written to standard error meanwhile.
  std::string Take() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(pipe_[1]);
    saved_ = -1;
    // What this process wrote is in the pipe now: the reader takes what is there and ends, even
    // when a child still holds the pipe open.
    const char stop = 0;
    while (write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    close(pipe_[0]);
    close(stop_[0]);
    close(stop_[1]);
    return text_;
  }

 private:
  void Read() {
    pollfd ready[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents) break;
      if (!Drain(false)) return;
    }
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    Drain(true);
  }

  // Reads what the pipe holds, all of it when `all`; false at its end or on an error.
  bool Drain(bool all) {
    char buffer[4096];
    do {
      const ssize_t n = read(pipe_[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text_.append(buffer, static_cast<std::size_t>(n));
    } while (all);
    return true;
  }

  int pipe_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

// Runs `body` in a child process whose standard output and error, together, go to `output`; a
// file-size limit and the limit's signal set there are the child's own. The child's status as a
// shell gives it (128 and the signal's number when a signal ended it; 0 when `body` returns), or
// -1 when it could not be started. A body that could wait for long bounds itself (alarm).
inline int RunInChild(const std::function<void()>& body, std::string* output) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  output->clear();
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output->append(buffer, n);
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What KillAtTheNextSync's child says when the kernel cannot end it at a sync: the test skips.
constexpr const char* kCannotEndAtSync = "the kernel does not end a process at its sync";

// Runs `write` in a child that the kernel ends the moment it syncs a file (EndAtTheNextSync): its
// status as RunInChild gives it, 128 + SIGSYS when it was ended there, and what it said in `said`
// (kCannotEndAtSync when it could not be ended so).
inline int KillAtTheNextSync(const std::function<void()>& write, std::string* said) {
  return RunInChild(
      [&] {
        alarm(60);  // the parent's wait is bounded by this
        if (!EndAtTheNextSync()) {
          std::fputs(kCannotEndAtSync, stdout);
          return;
        }
        write();
        std::fputs("the write returned without a sync", stdout);
      },
      said);
}

// What HoldAtTheNextCall's child says when the kernel cannot hold it at a call: the test skips.
constexpr const char* kCannotHoldAtCall = "the kernel does not hold a process at its calls";

// Runs `body` in a child whose thread the kernel holds at each of its calls of the system calls
// `calls` (by number) until another thread of the child lets it go on, as if the child were slowed
// down there: the first time, `meanwhile` runs on that other thread before it does. Its status as
// RunInChild gives it, and what it said in `said` (kCannotHoldAtCall when it could not be held).
inline int HoldAtTheNextCall(const std::vector<int>& calls, const std::function<void()>& body,
                             const std::function<void()>& meanwhile, std::string* said) {
  return RunInChild(
      [&] {
        alarm(60);  // the parent's wait is bounded by this
        int handOver[2];
        if (pipe(handOver) != 0) return;
        // Started before the filter, which holds only the thread that sets it and threads it
        // starts later: this one's own calls go through.
        std::thread([&meanwhile, in = handOver[0]] {
          int listener = -1;
          if (read(in, &listener, sizeof listener) != sizeof listener || listener < 0) return;
          for (bool ran = false;;) {
            seccomp_notif held{};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0) {
              if (errno == EINTR) continue;
              return;
            }
            if (!ran) meanwhile();
            ran = true;
            seccomp_notif_resp resume{};
            resume.id = held.id;
            resume.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resume);
          }
        }).detach();
        // Each call of the list jumps to the last instruction, which holds it; any other call goes.
        std::vector<sock_filter> filter = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        for (std::size_t i = 0; i < calls.size(); ++i)
          filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(calls[i]),
                                    static_cast<__u8>(calls.size() - i), 0));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        int listener = -1;
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
          listener = static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (write(handOver[1], &listener, sizeof listener) != sizeof listener || listener < 0) {
          std::fputs(kCannotHoldAtCall, stdout);
          return;
        }
        body();
      },
      said);
}

// Runs a program as a user's shell would start it, under a file-size limit of its own when one
// is given, with the limit's signal at its default action whatever this process does with it:
// its status as RunInChild gives it (127 when it could not be run). Its standard output and
// error, together, go to `output`. A nonzero `alarmSeconds` bounds the run: the alarm outlives
// the program's start, and a program still running when it rings ends by SIGALRM (128 + SIGALRM).
inline int RunProgram(const std::vector<std::string>& arguments, std::string* output,
                      rlim_t fileSizeLimit = RLIM_INFINITY, unsigned alarmSeconds = 0) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return RunInChild(
      [&] {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        if (fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
        if (alarmSeconds != 0) alarm(alarmSeconds);
        execv(argv[0], argv.data());
        _exit(127);
      },
      output);
}

}  // namespace writefail
