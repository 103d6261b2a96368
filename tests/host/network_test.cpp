// Network connections and sending over real loopback sockets, every wait bounded: queued sends
// leave as the exact byte stream and are capped for a peer that never reads, a peer's close closes
// the connection, a close gives queued sends a second, bad handles are refused, and the dormant
// layer does nothing; a pump's looks at the sockets do not grow with the connections or the
// notifications; a connection that cannot be taken (a full table, no descriptor left) is closed
// at once and later ones are served.
#include "host/network.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "network_fixture.h"
#include "system/tracked_memory.h"

namespace {

using namespace network_test;

// Uses up every descriptor the process may open: the soft limit goes to just past the highest one
// open and every free one below it is taken. All is given back at the end of the scope.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return;
    limited_ = true;
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    usedUp_ = errno == EMFILE;
  }
  ~DescriptorsUsedUp() {
    for (int fd : taken_) close(fd);
    if (limited_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool UsedUp() const { return usedUp_; }

 private:
  rlimit saved_{};
  bool limited_ = false;
  bool usedUp_ = false;
  std::vector<int> taken_;
};

TEST_F(NetworkTest, QueuedSendsBeyondWhatTheSocketTakesLeaveAsTheExactStream) {
  // The peer reads nothing until all is queued: 16 MiB is more than the kernel buffers hold, so
  // sends come up short and the rest leaves on FD_WRITE.
  std::string expected;
  for (int i = 0; i < 160; ++i) {
    std::string message = Pattern(100 * 1024 + i, i);
    ASSERT_EQ(QueueNetWorkSend(connection, message.data(), static_cast<int>(message.size())), 0);
    expected += Frame(message);
  }
  std::string got(expected.size(), '\0');
  std::size_t at = 0;
  loopback::Deadline deadline(kBulkPatience);
  while (at < got.size() && !deadline.Passed()) {
    // The peer takes what has come, then the engine gets a frame to send more.
    while (int n = loopback::ReceiveSome(peer, got.data() + at, got.size() - at, 1))
      at += static_cast<std::size_t>(n);
    ProcessWindowMessages();
  }
  ASSERT_EQ(at, got.size()) << "the peer did not receive every byte in time";
  EXPECT_TRUE(got == expected);
}

TEST_F(NetworkTest, APeersCloseClosesTheConnectionOnceItsMessagesAreTaken) {
  // What follows the last whole message: nothing, part of a length, or a length and part of its
  // message. A message the close cut short can never be taken and does not keep the connection.
  const std::string tails[] = {"", std::string("\x64\x00", 2),
                               Frame(Pattern(100, 3)).substr(0, 14)};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail.size());
    const std::string stream = Frame("bye") + tail;
    ASSERT_TRUE(loopback::SendAll(peer, stream.data(), stream.size(), kPatience));
    loopback::Close(peer);
    peer = -1;
    std::string got;
    ASSERT_TRUE(Receive(&got));
    EXPECT_EQ(got, "bye");
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkLiveCount() == 1; }))
        << "the closed connection was never closed";
    EXPECT_EQ(RecvSocket(connection), -1);
    EXPECT_EQ(CloseNetWork(connection), -1);
    peer = loopback::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return GetLastAcceptedNetWork() != connection; }));
    connection = GetLastAcceptedNetWork();
  }
}

TEST_F(NetworkTest, StaleForeignAndOutOfRangeHandlesAreRefused) {
  const EngineHandle bad[] = {
      MakeEngineHandle(kNetworkHandle, GetEngineHandleCheck(connection) + 1,
                       GetEngineHandleSlot(connection)),
      MakeEngineHandle(kSoundHandle, GetEngineHandleCheck(connection),
                       GetEngineHandleSlot(connection)),
      MakeEngineHandle(kNetworkHandle, 0, 8192),
      -1,
  };
  for (EngineHandle handle : bad) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(SendSocket(handle), -1);
    EXPECT_EQ(CloseNetWork(handle), -1);
    EXPECT_EQ(QueueNetWorkSend(handle, "x", 1), -1);
  }
  EXPECT_EQ(CloseNetWork(connection), 0);
  EXPECT_EQ(CloseNetWork(connection), -1);
  EXPECT_TRUE(loopback::WaitForEndOfFile(peer, kPatience));
}

// Two thousand peers connect, then close at once: every pump looks at the sockets a few times at
// most, however many notifications it dispatches, and every lost connection is closed.
TEST_F(NetworkTest, ABurstOfClosesCostsEachPumpAFewLooks) {
  constexpr int kPeers = 2000;
  if (!AllowDescriptors(2 * kPeers + 256)) GTEST_SKIP() << "too few descriptors allowed";
  std::vector<int> peers;
  ASSERT_TRUE(ConnectPeers(kPeers, &peers));
  // Every close has reached the engine's end before the pumps are counted: closes still arriving
  // between a pump's looks would each earn it another look.
  for (int fd : peers) loopback::CloseSending(fd);
  for (std::size_t i = 0; i < peers.size(); ++i)
    ASSERT_TRUE(loopback::WaitForCloseAcknowledged(peers[i], kPatience))
        << "the close of peer " << i << " was never acknowledged";
  long long mostLooks = 0;
  int pumps = 0;
  ASSERT_TRUE(PumpUntil([&] {
    const SocketPollCounts before = GetSocketPollCounts();
    ProcessWindowMessages();
    ++pumps;
    mostLooks = std::max(mostLooks, GetSocketPollCounts().polls - before.polls);
    return GetNetWorkLiveCount() == 2;
  })) << "the closed connections were not all closed; "
      << GetNetWorkLiveCount() << " live";
  EXPECT_LE(mostLooks, 4) << "over " << pumps << " pumps";
  for (int fd : peers) loopback::Close(fd);
}

// A peer that never reads: sends are queued up to the cap, then refused, and said so; the
// connection itself stays.
TEST_F(NetworkTest, SendsQueuedToAPeerThatNeverReadsAreCapped) {
  const std::int64_t before = GetTrackedTotalBytes();
  const std::string message = Pattern(1024 * 1024 - 4, 1);
  int queued = 0;
  while (queued < 2 * kMaxNetWorkSendHeld / (1024 * 1024) &&
         QueueNetWorkSend(connection, message.data(), static_cast<int>(message.size())) == 0)
    ++queued;
  EXPECT_GE(queued, kMaxNetWorkSendHeld / (1024 * 1024) - 1);
  EXPECT_LT(queued, 2 * kMaxNetWorkSendHeld / (1024 * 1024)) << "nothing was refused";
  EXPECT_LT(GetTrackedTotalBytes() - before, 2 * static_cast<std::int64_t>(kMaxNetWorkSendHeld));
  EXPECT_TRUE(Logged("送信待ちのデータが上限"));
  for (int i = 0; i < 3; ++i) ProcessWindowMessages();
  EXPECT_EQ(GetNetWorkLiveCount(), 2);
}

// A close gives what is queued for a peer that never reads a second to leave, in virtual time,
// and then closes the connection: once with the millisecond count far from its wrap, once with the
// count wrapping half way through the second.
TEST_F(NetworkTest, ACloseGivesQueuedSendsASecondWhetherTheClockWrapsOrNot) {
  // The millisecond counts the closes start at, in the order the virtual clock passes them.
  constexpr std::uint64_t kStarts[] = {0x40000000, 0x80000000ull - 500};
  // More than the kernel buffers between hold.
  const std::string message = Pattern(1024 * 1024 - 4, 2);
  std::vector<char> buffer(1024 * 1024);
  SetPlatformVirtualTime(true);
  for (const std::uint64_t startCount : kStarts) {
    SCOPED_TRACE(startCount);
    if (peer < 0) {
      peer = loopback::Connect(port);
      ASSERT_TRUE(PumpUntil([&] { return GetLastAcceptedNetWork() != connection; }))
          << "the next connection was never accepted";
      connection = GetLastAcceptedNetWork();
    }
    for (int i = 0; i < 32; ++i)
      ASSERT_EQ(QueueNetWorkSend(connection, message.data(), static_cast<int>(message.size())), 0);
    SetPlatformVirtualNanoseconds(startCount * 1000000);
    const int start = GetMillisecondCount();
    // Should the close wait on past its second, the peer reads what is queued after a minute, so
    // that the close ends and the test fails rather than hangs.
    const auto readAll = [&] {
      while (loopback::ReceiveSome(peer, buffer.data(), buffer.size(), kPatience) > 0) {
      }
    };
    std::promise<void> closed;
    bool peerRead = false;
    std::thread reader([&, ended = closed.get_future()] {
      if (ended.wait_for(std::chrono::milliseconds(kPatience)) == std::future_status::ready) return;
      peerRead = true;
      readAll();
    });
    EXPECT_EQ(CloseNetWork(connection), 0);
    closed.set_value();
    reader.join();
    EXPECT_FALSE(peerRead) << "the close waited on past its second for the peer to read";
    EXPECT_EQ((GetMillisecondCount() - start) & 0x7FFFFFFF, 1000);
    readAll();
    EXPECT_TRUE(loopback::WaitForEndOfFile(peer, kPatience)) << "the connection was not closed";
    loopback::Close(peer);
    peer = -1;
  }
}

// A connection that finds the table full is accepted and closed at once, and said so once until a
// connection is taken again; once connections close, as many later ones are served.
TEST_F(NetworkTest, ConnectionsFindingTheTableFullAreClosedAndLaterOnesServed) {
  constexpr int kSlots = kEngineHandleSlotLimit[kNetworkHandle];
  constexpr int kRefused = 13;
  // The peer's end and the engine's each take a descriptor.
  if (!AllowDescriptors(2 * (kSlots + kRefused) + 256))
    GTEST_SKIP() << "too few descriptors allowed";
  std::vector<int> peers;
  ASSERT_TRUE(ConnectPeers(kSlots - GetNetWorkLiveCount(), &peers));
  ASSERT_EQ(GetNetWorkLiveCount(), kSlots);
  // Connects past the table's end: true once the engine has closed the connection.
  const auto refusedAndClosed = [&] {
    const int refused = loopback::Connect(port);
    if (refused < 0) return false;
    const bool closed = PumpUntil([&] { return loopback::WaitForEndOfFile(refused, 0); });
    loopback::Close(refused);
    return closed;
  };
  for (int i = 0; i < kRefused; ++i)
    ASSERT_TRUE(refusedAndClosed()) << "connection " << i << " past the table's end was not closed";
  EXPECT_EQ(GetNetWorkLiveCount(), kSlots);
  const std::string full = "空きソケットデータがなかったので accept を拒否しました";
  EXPECT_EQ(CountLogged(full), 1);
  for (int i = 0; i < kRefused; ++i) loopback::Abort(peers[i]);
  peers.erase(peers.begin(), peers.begin() + kRefused);
  ASSERT_TRUE(PumpUntil([] { return GetNetWorkLiveCount() == kSlots - kRefused; }, kPatience))
      << "the closed connections were not all closed";
  ASSERT_TRUE(ConnectPeers(kRefused, &peers));
  EXPECT_EQ(GetNetWorkLiveCount(), kSlots);
  // Connections were taken since: the table found full again is said so again.
  ASSERT_TRUE(refusedAndClosed()) << "the connection past the full table was not closed";
  EXPECT_EQ(CountLogged(full), 2);
  for (int fd : peers) loopback::Abort(fd);
}

// With no descriptor left, a waiting connection is accepted and closed at once through the one
// the layer keeps spare, the failure is logged, and later connections are served.
TEST_F(NetworkTest, AConnectionComingWithNoDescriptorLeftIsClosedAndLaterOnesServed) {
  const int waiting = loopback::Connect(port);
  ASSERT_GE(waiting, 0);
  {
    // Only the network's own pump runs while no descriptor is left: the rest of a frame would
    // meet checks of the sanitizers that need one of their own.
    DescriptorsUsedUp usedUp;
    ASSERT_TRUE(usedUp.UsedUp());
    loopback::Deadline deadline(kPatience);
    while (!loopback::WaitForEndOfFile(waiting, 0) && !deadline.Passed()) PumpNetWorkMessages(1);
  }
  ASSERT_TRUE(loopback::WaitForEndOfFile(waiting, 0))
      << "the connection that came with no descriptor left was never closed";
  loopback::Close(waiting);
  EXPECT_TRUE(Logged("acceptに失敗しました[10024]"));
  EXPECT_EQ(GetNetWorkLiveCount(), 2);
  const int later = loopback::Connect(port);
  ASSERT_GE(later, 0);
  ASSERT_TRUE(PumpUntil([&] { return GetLastAcceptedNetWork() != connection; }))
      << "the connection after was never accepted";
  connection = GetLastAcceptedNetWork();
  const std::string message = Frame("after");
  ASSERT_TRUE(loopback::SendAll(later, message.data(), message.size(), kPatience));
  std::string got;
  EXPECT_TRUE(Receive(&got));
  EXPECT_EQ(got, "after");
  loopback::Close(later);
}

using DormantNetworkTest = EngineFixture;

TEST_F(DormantNetworkTest, WithoutAStartEveryCallReturnsAtOnce) {
  ASSERT_EQ(InitializeEngine(), 0);
  const EngineHandle handle = MakeEngineHandle(kNetworkHandle, 0, 0);
  EXPECT_EQ(RecvSocket(handle), -1);
  EXPECT_EQ(SendSocket(handle), -1);
  EXPECT_EQ(CloseNetWork(handle), -1);
  EXPECT_EQ(AcceptNetWork(0), -1);
  EXPECT_EQ(PumpNetWorkMessages(1), 0);
  EXPECT_EQ(ShutdownNetWork(), 0);
  EXPECT_EQ(ShutdownEngine(), 0);
  for (const std::string& line : LogLines())
    EXPECT_EQ(line.find("\x83\x6C\x83\x62\x83\x67"), std::string::npos);
}

}  // namespace
