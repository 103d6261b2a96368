// The far end of a loopback connection over POSIX sockets.
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace loopback {

namespace {

// Truncates toward zero and clamps at 0, so poll gets a nonnegative timeout and returns at once
// when the deadline has passed. For example, 3.7 ms left gives 3.
int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd, events, 0};
  // The result is above zero once any event is reported on the descriptor, including a hangup or
  // error, not only the one asked for. On a timeout or a failed poll it is false.
  return ::poll(&p, 1, RemainingMilliseconds(deadline)) > 0;
}

}  // namespace

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect the descriptor is closed here, so the caller only ever owns a descriptor
  // for a connected socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

void Abort(int fd) {
  if (fd < 0) return;
  // Lingering on with a zero time makes close send a reset and drop any unsent data.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

void CloseSending(int fd) { ::shutdown(fd, SHUT_WR); }

bool WaitForCloseAcknowledged(int fd, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // The state is read afresh on each turn, yielding between reads, until it leaves ESTABLISHED
    // and FIN_WAIT1 or the deadline passes.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Past FIN_WAIT1, the close was acknowledged (or the connection is gone altogether).
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_FIN_WAIT1) return true;
    if (RemainingMilliseconds(deadline) == 0) return false;
    std::this_thread::yield();
  }
}

bool WaitForSentAcknowledged(int fd, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // The bytes in the send queue not yet acknowledged, with those not yet sent.
    int unacknowledged = 0;
    // On Linux, SIOCOUTQ counts the bytes still in the send queue, so zero means the peer has
    // acknowledged everything.
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (RemainingMilliseconds(deadline) == 0) return false;
    std::this_thread::yield();
  }
}

void SetBuffers(int fd, int sendBytes, int receiveBytes) {
  if (sendBytes > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
  if (receiveBytes > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
}

bool SendAll(int fd, const void* data, std::size_t size, int milliseconds) {
  // One deadline covers the whole send, not each chunk.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer show up as an error instead of SIGPIPE. A short send
    // advances the pointer, and the loop waits for room again.
    ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A failed send goes back to the poll, so it ends only when the deadline runs out.
    if (sent < 0) continue;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveExactly(int fd, void* data, std::size_t size, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto bytes = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
    // End of file before `size` bytes came means the peer closed early, which counts as failure.
    if (got == 0) return false;
    if (got < 0) continue;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The end is kept as milliseconds on the steady clock's epoch, so Passed compares it with a plain
// integer.
Deadline::Deadline(int milliseconds)
    : end_(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           milliseconds) {}

bool Deadline::Passed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() > end_;
}

int ReceiveSome(int fd, void* data, std::size_t size, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!WaitFor(fd, POLLIN, deadline)) return 0;
  ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
  // A timeout, end of file and an error all give 0, so callers cannot tell them apart.
  return got > 0 ? static_cast<int>(got) : 0;
}

std::size_t SendNow(int fd, const void* data, std::size_t size) {
  const ssize_t sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

bool WaitForEndOfFile(int fd, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char byte;
  while (WaitFor(fd, POLLIN, deadline)) {
    // Data still arriving is read and thrown away one byte at a time. Only a read of zero bytes
    // means the other end has closed.
    ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0 && RemainingMilliseconds(deadline) == 0) return false;
  }
  return false;
}

}  // namespace loopback
