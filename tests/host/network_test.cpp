// Networking over real loopback sockets, every wait bounded: framed messages split at awkward
// points or running round the receive ring's end arrive whole and in order, queued sends leave as
// the exact byte stream, a peer's close closes the connection, bad handles and hostile lengths are
// refused, and the dormant layer does nothing; a pump's looks at the sockets do not grow with the
// connections or the notifications; what one connection holds is capped in each direction, and
// what all of them hold together, and a peer that stops part way does not keep the others unread;
// a connection that cannot be taken (a full table, no descriptor left) is closed at once and later
// ones are served.
#include "host/network.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "loopback_peer.h"
#include "platform/winsock/winsock.h"
#include "system/tracked_memory.h"

namespace {

// How long a test waits for one thing the loopback carries. A busy machine drops loopback packets
// now and then (its queue of packets to deliver overflows), and TCP sends one again only after a
// retransmission timeout: a second for a handshake's, at least a fifth of one for data's, doubling
// each time in a row. A wait allows for several.
constexpr int kPatience = 60000;
// How long a test waits for a transfer of hundreds of mebibytes.
constexpr int kBulkPatience = 240000;

std::string LengthBytes(std::size_t length) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (8 * i));
  return out;
}

std::string Frame(const std::string& message) { return LengthBytes(message.size()) + message; }

std::string Pattern(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return out;
}

// A message numbered by its peer and its place: a shared body with both written over its first
// eight bytes, so that a message out of place or from another peer shows.
std::string NumberedMessage(const std::string& body, int peerNumber, int index) {
  std::string message = body;
  for (int i = 0; i < 4; ++i) {
    message[i] = static_cast<char>(peerNumber >> (8 * i));
    message[4 + i] = static_cast<char>(index >> (8 * i));
  }
  return message;
}

// The size of the numbered messages: a frame of a mebibyte.
constexpr int kNumberedMessage = 1024 * 1024 - 4;

// What the connections together read before they wait for the program's takes: their total but
// the room of one largest message.
constexpr std::int64_t kReceiveReading =
    std::int64_t{kMaxNetWorkReceiveTotal} - kMaxNetWorkReceiveHeld;

bool IsNumberedMessage(const char* data, int size, const std::string& body, int peerNumber,
                       int index) {
  if (size != static_cast<int>(body.size())) return false;
  const std::string head = NumberedMessage(body.substr(0, 8), peerNumber, index);
  return std::memcmp(data, head.data(), 8) == 0 &&
         std::memcmp(data + 8, body.data() + 8, body.size() - 8) == 0;
}

// A peer that sends numbered messages as fast as its socket takes them, never waiting. Each frame
// goes as its length and number, then the body's bytes past the number, without a copy.
struct NumberedSender {
  NumberedSender(int fd, int peerNumber, int count)
      : fd(fd), peerNumber(peerNumber), count(count) {}
  int fd;
  int peerNumber;
  int count;
  int next = 0;  // the message being sent, or `count` when all have gone
  std::string head;
  std::size_t frameSize = 0;
  std::size_t at = 0;  // in the frame being sent
  std::size_t sent = 0;
  // Sends what the socket takes now, but no further into the stream than `limit` bytes; the
  // count.
  std::size_t Offer(const std::string& body, std::size_t limit = SIZE_MAX) {
    if (at == frameSize) {
      if (next == count) return 0;
      head = LengthBytes(body.size()) + NumberedMessage(body.substr(0, 8), peerNumber, next++);
      frameSize = body.size() + 4;
      at = 0;
    }
    if (sent >= limit) return 0;
    const bool inHead = at < head.size();
    const char* from = inHead ? head.data() + at : body.data() + (at - 4);
    const std::size_t piece = inHead ? head.size() - at : frameSize - at;
    const std::size_t n = loopback::SendNow(fd, from, std::min(piece, limit - sent));
    at += n;
    sent += n;
    return n;
  }
  bool Done() const { return next == count && at == frameSize; }
};

// Raises the soft limit of descriptors to `wanted` when the hard limit allows it.
bool AllowDescriptors(rlim_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < wanted) return false;
  files.rlim_cur = std::max(files.rlim_cur, wanted);
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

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

class NetworkTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(StartNetWorkForTest(1), 0);
    listener = ListenNetWorkForTest(&port);
    ASSERT_NE(listener, -1);
    peer = loopback::Connect(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil([] { return GetLastAcceptedNetWork() != -1; }))
        << "the connection was never accepted";
    connection = GetLastAcceptedNetWork();
  }
  void TearDown() override {
    loopback::Close(peer);
    EngineFixture::TearDown();
  }
  // Runs the per-frame pump until `done` holds, for at most a minute (or as given).
  bool PumpUntil(const std::function<bool()>& done, int milliseconds = kPatience) {
    loopback::Deadline deadline(milliseconds);
    while (!done()) {
      if (deadline.Passed()) return false;
      if (networkPumpOnly)
        PumpNetWorkMessages(1);
      else
        ProcessWindowMessages();
    }
    return true;
  }
  // The next whole message, pumping for it for at most a minute.
  bool Receive(std::string* message) {
    std::vector<char> buffer(2 * 1024 * 1024);
    int got = -1;
    if (!PumpUntil([&] {
          got = TakeNetWorkMessage(connection, buffer.data(), static_cast<int>(buffer.size()));
          return got >= 0;
        }))
      return false;
    message->assign(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }
  bool Logged(const std::string& text) { return CountLogged(text) > 0; }
  int CountLogged(const std::string& text) {
    const auto lines = LogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  // Connects `count` more peers, pumping until every fifty are accepted; with `handles`, one at a
  // time, keeping each one's handle.
  ::testing::AssertionResult ConnectPeers(int count, std::vector<int>* peers,
                                          std::vector<EngineHandle>* handles = nullptr) {
    const int live = GetNetWorkLiveCount();
    for (int i = 0; i < count; ++i) {
      const EngineHandle before = GetLastAcceptedNetWork();
      peers->push_back(loopback::Connect(port));
      if (peers->back() < 0)
        return ::testing::AssertionFailure() << "peer " << i << " could not connect";
      if (handles) {
        if (!PumpUntil([&] { return GetLastAcceptedNetWork() != before; }, kPatience))
          return ::testing::AssertionFailure() << "peer " << i << " was never accepted";
        handles->push_back(GetLastAcceptedNetWork());
      } else if (i % 50 == 49 || i == count - 1) {
        if (!PumpUntil([&] { return GetNetWorkLiveCount() == live + i + 1; }, kPatience))
          return ::testing::AssertionFailure() << "peer " << i << " was never accepted";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Fills what the connections read before they wait, all but two bytes, with messages stopped
  // part way, none of them whole, from three peers of its own: two largest messages two bytes short
  // of their ends, and half the length of a third message. Each finds room for all it sent, so
  // none waits for room, and their peers send no more, so none is ever chosen to finish in the
  // last room; the handles are added to `handles`. The next peer to send finds the two bytes.
  ::testing::AssertionResult FillReadingWithStalledMessages(std::vector<int>* fds,
                                                            std::vector<EngineHandle>* handles) {
    const std::size_t first = fds->size();
    if (auto connected = ConnectPeers(3, fds, handles); !connected) return connected;
    const std::string body = Pattern(kMaxNetWorkMessageSize, 13);
    std::vector<NumberedSender> large = {{(*fds)[first], 1, 1}, {(*fds)[first + 1], 2, 1}};
    static_assert(2 * (kMaxNetWorkMessageSize + 4 - 2) == kReceiveReading - 4);
    const std::int64_t before = GetNetWorkReceiveHeld();
    loopback::Deadline deadline(kBulkPatience);
    while (GetNetWorkReceiveHeld() < before + kReceiveReading - 4) {
      if (deadline.Passed())
        return ::testing::AssertionFailure()
               << "the large messages were not read; " << GetNetWorkReceiveHeld() << " held";
      for (auto& sender : large) sender.Offer(body, body.size() + 4 - 2);
      PumpNetWorkMessages(1);
    }
    const std::string halfLength = LengthBytes(100).substr(0, 2);
    if (!loopback::SendAll((*fds)[first + 2], halfLength.data(), halfLength.size(), kPatience) ||
        !PumpUntil([&] { return GetNetWorkReceiveHeld() == before + kReceiveReading - 2; }))
      return ::testing::AssertionFailure()
             << "the third length was not read; " << GetNetWorkReceiveHeld() << " held";
    return ::testing::AssertionSuccess();
  }
  // Sends `bytes` and waits until the engine's end has them, so that a pump finds them there.
  static ::testing::AssertionResult Arrive(int fd, const std::string& bytes) {
    if (!loopback::SendAll(fd, bytes.data(), bytes.size(), kPatience) ||
        !loopback::WaitForSentAcknowledged(fd, kPatience))
      return ::testing::AssertionFailure() << bytes.size() << " bytes never arrived";
    return ::testing::AssertionSuccess();
  }
  // Advances virtual time a second and gives the engine a few pumps, as frames in that second
  // would; the network's own pump never sleeps, so the time stands still meanwhile.
  static void PassASecond() {
    AdvancePlatformTime(1000);
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  }
  int port = 0;
  int peer = -1;
  // Only the network's own pump, which never sleeps: in virtual time, the time then stands still.
  bool networkPumpOnly = false;
  EngineHandle listener = -1;
  EngineHandle connection = -1;
};

TEST_F(NetworkTest, MessagesSplitAtAwkwardPointsArriveWholeAndInOrder) {
  const std::vector<std::string> messages = {"first", "", Pattern(1024 * 1024, 7), "last"};
  std::string stream;
  for (const auto& m : messages) stream += Frame(m);
  // The first header in 1 + 3 bytes, then the rest in uneven pieces, each taken by the engine
  // before the next is sent.
  const std::size_t cuts[] = {1, 4, 6, 9, 9 + 4 + 2, 5000, 70000, 700000, stream.size()};
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    ASSERT_TRUE(loopback::SendAll(peer, stream.data() + at, cut - at, kPatience));
    at = cut;
    for (int i = 0; i < 3; ++i) ProcessWindowMessages();
  }
  for (const auto& expected : messages) {
    std::string got;
    ASSERT_TRUE(Receive(&got)) << "a message of " << expected.size() << " bytes never came";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

TEST_F(NetworkTest, LengthsAndMessagesRunningRoundTheRingsEndArriveWhole) {
  // Small messages taken as they come keep the ring at its first size while the stream passes
  // its end again and again: frames of 5 to 7 bytes put lengths and messages across the end at
  // every split point.
  std::string stream;
  std::vector<std::string> messages;
  for (int i = 0; stream.size() < 300 * 1024; ++i) {
    messages.push_back(Pattern(static_cast<std::size_t>(1 + i % 3), i));
    stream += Frame(messages.back());
  }
  std::size_t sent = 0, taken = 0;
  char buffer[8];
  loopback::Deadline deadline(kBulkPatience);
  while (taken < messages.size() && !deadline.Passed()) {
    if (sent < stream.size()) {
      const std::size_t piece = std::min<std::size_t>(997, stream.size() - sent);
      ASSERT_TRUE(loopback::SendAll(peer, stream.data() + sent, piece, kPatience));
      sent += piece;
    }
    ProcessWindowMessages();
    for (int got; (got = TakeNetWorkMessage(connection, buffer, sizeof buffer)) >= 0; ++taken) {
      ASSERT_LT(taken, messages.size());
      ASSERT_EQ(std::string(buffer, static_cast<std::size_t>(got)), messages[taken])
          << "message " << taken;
    }
  }
  EXPECT_EQ(taken, messages.size()) << "not every message came in time";
}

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

TEST_F(NetworkTest, AHostileLengthIsRefusedWithoutALargeAllocation) {
  const std::int64_t before = GetTrackedTotalBytes();
  const unsigned char headers[][4] = {{0xFF, 0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x00, 0x80}};
  for (const auto& header : headers) {
    SCOPED_TRACE(static_cast<int>(header[3]));
    if (GetLastAcceptedNetWork() != connection) connection = GetLastAcceptedNetWork();
    ASSERT_TRUE(loopback::SendAll(peer, header, 4, kPatience));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkLiveCount() == 1; }))
        << "the connection with a bad length was not closed";
    EXPECT_LT(GetTrackedTotalBytes() - before, 1024 * 1024);
    EXPECT_EQ(SendSocket(connection), -1);
    loopback::Close(peer);
    peer = loopback::Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return GetLastAcceptedNetWork() != connection; }));
  }
}

TEST_F(NetworkTest, AnAnnouncedLengthAloneDoesNotSizeTheRing) {
  const std::int64_t before = GetTrackedTotalBytes();
  std::string start = Frame(std::string(1000, 'x'));
  const int length = kMaxNetWorkMessageSize;
  for (int i = 0; i < 4; ++i) start[i] = static_cast<char>(length >> (8 * i));
  ASSERT_TRUE(loopback::SendAll(peer, start.data(), start.size(), kPatience));
  for (int i = 0; i < 5; ++i) ProcessWindowMessages();
  EXPECT_LT(GetTrackedTotalBytes() - before, 1024 * 1024);
  EXPECT_EQ(GetNetWorkLiveCount(), 2) << "a length within bounds closed the connection";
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

// A peer that sends while the program takes nothing: the engine holds up to the cap, says so and
// leaves the socket unread, so the peer is held back; once the program takes, every message
// arrives whole and in order.
TEST_F(NetworkTest, APeerSendingWhileNothingIsTakenIsHeldBackAndLosesNothing) {
  const std::int64_t before = GetTrackedTotalBytes();
  const std::string body = Pattern(kNumberedMessage, 5);
  // Far past the cap, and past anything the sockets between could hold beside it.
  NumberedSender sender(peer, 0, 2 * kMaxNetWorkReceiveHeld / (1024 * 1024));
  loopback::Deadline deadline(kBulkPatience);
  while (!Logged("受信データが上限")) {
    ASSERT_FALSE(deadline.Passed())
        << "the engine never said it stopped reading; " << GetNetWorkReceiveHeld() << " bytes held";
    ASSERT_FALSE(sender.Done()) << "every message went: the peer was never held back";
    sender.Offer(body);
    ProcessWindowMessages();
  }
  EXPECT_EQ(GetNetWorkReceiveHeld(), kMaxNetWorkReceiveHeld);
  // The peer goes on offering until its socket has had no room many times over; the engine reads
  // nothing more meanwhile.
  for (int refused = 0; refused < 20 && !deadline.Passed();) {
    refused = sender.Offer(body) ? 0 : refused + 1;
    ProcessWindowMessages();
    ASSERT_EQ(GetNetWorkReceiveHeld(), kMaxNetWorkReceiveHeld) << "the engine read past its cap";
  }
  EXPECT_FALSE(sender.Done()) << "the peer was never held back";
  EXPECT_LT(GetTrackedTotalBytes() - before, 2 * static_cast<std::int64_t>(kMaxNetWorkReceiveHeld));
  EXPECT_EQ(GetNetWorkLiveCount(), 2);
  // The program now takes; the peer sends the rest.
  std::vector<char> buffer(kNumberedMessage);
  loopback::Deadline takes(kBulkPatience);
  for (int taken = 0; taken < sender.count;) {
    ASSERT_FALSE(takes.Passed()) << taken << " of " << sender.count << " messages taken";
    sender.Offer(body);
    const int got = TakeNetWorkMessage(connection, buffer.data(), static_cast<int>(buffer.size()));
    if (got < 0) {
      ProcessWindowMessages();
      continue;
    }
    ASSERT_TRUE(IsNumberedMessage(buffer.data(), got, body, 0, taken)) << "message " << taken;
    ++taken;
  }
  // All taken, the connection keeps a small part of the storage the burst made it hold.
  EXPECT_LT(GetTrackedTotalBytes() - before, kMaxNetWorkReceiveHeld / 8);
}

// Peers that send while the program takes nothing: all connections together hold no more than
// their total, and once they hold it none of them is read, so every peer is held back; the engine
// says so once. A peer that closed meanwhile keeps its messages until they are taken. Once the
// program takes, every message of every peer arrives whole and in order.
TEST_F(NetworkTest, PeersSendingWhileNothingIsTakenAreHeldBackTogetherAndLoseNothing) {
  constexpr int kSenders = 4;
  // Each peer alone stays under its own cap; together they pass the total by far.
  constexpr int kMessages = 62;
  static_assert(kMessages * (kNumberedMessage + 4) < kMaxNetWorkReceiveHeld);
  static_assert(kSenders * kMessages * (kNumberedMessage + 4.0) > 1.25 * kMaxNetWorkReceiveTotal);
  const std::int64_t before = GetTrackedTotalBytes();
  const std::string body = Pattern(kNumberedMessage, 9);
  std::vector<int> fds;
  std::vector<EngineHandle> handles;
  ASSERT_TRUE(ConnectPeers(kSenders, &fds, &handles));
  std::vector<NumberedSender> senders;
  for (int i = 0; i < kSenders; ++i) senders.emplace_back(fds[i], i + 1, kMessages);
  auto offerAll = [&] {
    bool any = false;
    for (auto& sender : senders) any = sender.Offer(body) > 0 || any;
    return any;
  };
  loopback::Deadline deadline(kBulkPatience);
  while (!Logged("受信データの合計が上限")) {
    ASSERT_FALSE(deadline.Passed())
        << "the engine never said it stopped reading; " << GetNetWorkReceiveHeld() << " bytes held";
    offerAll();
    ProcessWindowMessages();
    ASSERT_LE(GetNetWorkReceiveHeld(), kReceiveReading);
  }
  // Whole messages are held, so the room kept for finishing one is never read into.
  const std::int64_t held = GetNetWorkReceiveHeld();
  EXPECT_EQ(held, kReceiveReading);
  // The fixture's peer sends three small messages and closes; nothing is read, from it or from the
  // others, however long they offer.
  const std::string closing = Frame("one") + Frame("two") + Frame("three");
  ASSERT_TRUE(loopback::SendAll(peer, closing.data(), closing.size(), kPatience));
  loopback::Close(peer);
  peer = -1;
  for (int refused = 0; refused < 20 && !deadline.Passed();) {
    refused = offerAll() ? 0 : refused + 1;
    ProcessWindowMessages();
    ASSERT_EQ(GetNetWorkReceiveHeld(), held) << "a connection was read past the total";
  }
  EXPECT_TRUE(std::none_of(senders.begin(), senders.end(), [](auto& s) { return s.Done(); }));
  EXPECT_LT(GetTrackedTotalBytes() - before, 2 * kReceiveReading);
  EXPECT_EQ(GetNetWorkLiveCount(), 2 + kSenders) << "the closed peer's connection was closed";
  // The program takes from each connection in turn; the peers send the rest.
  std::vector<char> buffer(kNumberedMessage);
  std::vector<int> taken(kSenders, 0);
  std::vector<std::string> closingTaken;
  loopback::Deadline takes(kBulkPatience);
  while (closingTaken.size() < 3 ||
         std::any_of(taken.begin(), taken.end(), [](int n) { return n < kMessages; })) {
    ASSERT_FALSE(takes.Passed()) << closingTaken.size() << " of the closed peer's messages taken";
    offerAll();
    ProcessWindowMessages();
    ASSERT_LE(GetNetWorkReceiveHeld(), kReceiveReading);
    for (int got; (got = TakeNetWorkMessage(connection, buffer.data(), 16)) >= 0;)
      closingTaken.emplace_back(buffer.data(), static_cast<std::size_t>(got));
    for (int i = 0; i < kSenders; ++i) {
      const int got =
          TakeNetWorkMessage(handles[i], buffer.data(), static_cast<int>(buffer.size()));
      if (got < 0) continue;
      ASSERT_TRUE(IsNumberedMessage(buffer.data(), got, body, i + 1, taken[i]))
          << "peer " << i + 1 << ", message " << taken[i];
      ++taken[i];
    }
  }
  EXPECT_EQ(closingTaken, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(PumpUntil([] { return GetNetWorkLiveCount() == 1 + kSenders; }))
      << "the closed peer's connection was not closed once its messages were taken";
  EXPECT_EQ(CountLogged("受信データの合計が上限"), 1);
  for (int fd : fds) loopback::Close(fd);
}

// When the connections hold their total and none of it is a whole message, the program has
// nothing to take that would make room: the connection nearest to finishing its message reads on,
// and every message arrives, the total never passed.
TEST_F(NetworkTest, WhenNothingHeldIsWholeTheMessageNearestToItsEndIsFinished) {
  constexpr int kSenders = 3;
  // Together they pass what the connections read before they wait; sent in step, each is then
  // near a third of it, far from its end.
  constexpr int kLength = kMaxNetWorkMessageSize - 1024 * 1024;
  static_assert(kSenders * (kLength + 4.0) > kReceiveReading);
  constexpr std::size_t kStep = 256 * 1024;
  const std::string body = Pattern(kLength, 11);
  std::vector<int> fds;
  std::vector<EngineHandle> handles;
  ASSERT_TRUE(ConnectPeers(kSenders, &fds, &handles));
  std::vector<NumberedSender> senders;
  for (int i = 0; i < kSenders; ++i) senders.emplace_back(fds[i], i + 1, 1);
  std::vector<char> buffer(kLength);
  std::vector<bool> arrived(kSenders, false);
  bool reached = false;
  loopback::Deadline deadline(kBulkPatience);
  while (std::find(arrived.begin(), arrived.end(), false) != arrived.end()) {
    ASSERT_FALSE(deadline.Passed()) << std::count(arrived.begin(), arrived.end(), true) << " of "
                                    << kSenders << " messages taken";
    // In step until the total is reached; then the peer whose message is finished must be free
    // to send the rest of it.
    std::size_t least = SIZE_MAX;
    if (!reached) {
      for (const auto& sender : senders) least = std::min(least, sender.sent);
      least += kStep;
      reached = Logged("受信データの合計が上限");
    }
    for (auto& sender : senders) sender.Offer(body, least);
    ProcessWindowMessages();
    ASSERT_LE(GetNetWorkReceiveHeld(), kMaxNetWorkReceiveTotal);
    for (int i = 0; i < kSenders; ++i) {
      const int got =
          TakeNetWorkMessage(handles[i], buffer.data(), static_cast<int>(buffer.size()));
      if (got < 0) continue;
      ASSERT_TRUE(IsNumberedMessage(buffer.data(), got, body, i + 1, 0)) << "peer " << i + 1;
      arrived[i] = true;
    }
  }
  EXPECT_TRUE(reached) << "the total was never reached";
  for (int fd : fds) loopback::Close(fd);
}

// The close line of a connection that received nothing of its message in the last room for a
// window, and the one of a connection that received some, but less than the rate asks.
std::string NothingCameLine() {
  return "受信中のメッセージの続きが" + std::to_string(kNetWorkFinishWindow) +
         "ミリ秒届かなかったので、接続を閉じます";
}
std::string TooSlowLine(std::int64_t received) {
  return "受信中のメッセージの続きが" + std::to_string(kNetWorkFinishWindow) + "ミリ秒で" +
         std::to_string(received) + " byteしか届かず毎秒" + std::to_string(kMinNetWorkFinishRate) +
         " byteに満たなかったので、接続を閉じます";
}

// The connections hold what they read before they wait, none of it whole. Then N peers start
// messages: each sent 6 bytes of a 10-byte message and stopped, or announced a largest message,
// sent 16 KiB of it and sends a byte every 20 seconds. The first of them finds the last room free
// and is chosen to read on in it; the rest wait, with what they sent in their sockets. Then a peer
// sends a small message whole. In virtual time, its message is taken within a window of its
// coming, however many peers stopped or trickle: the one holding the room is closed at the
// window's end, and said so, and the small message, all of which waits, goes before theirs. (Were
// a message whose length has not been read counted as farthest from its end, each stopped peer
// would hold the room for a window before it; were the window to start again at every byte, a
// trickling peer would hold the room for good.) The first window runs across the millisecond
// count's wrap, so a window counted without the wrap fails it.
TEST_F(NetworkTest, PeersStoppedOrTricklingHoldAnothersMessageBackAWindowAtMost) {
  struct Row {
    bool trickling;
    int peers;
  };
  constexpr Row kRows[] = {{false, 1}, {false, 2}, {false, 4}, {false, 8},
                           {true, 1},  {true, 2},  {true, 4},  {true, 8}};
  std::vector<int> fillers;
  std::vector<EngineHandle> fillerHandles;
  ASSERT_TRUE(FillReadingWithStalledMessages(&fillers, &fillerHandles));
  const std::int64_t filled = GetNetWorkReceiveHeld();
  SetPlatformVirtualTime(true);
  SetPlatformVirtualNanoseconds((0x80000000ull - 10000) * 1000000);
  networkPumpOnly = true;
  // First a peer whose length, two bytes of it read and two waiting, is one no peer may announce:
  // read to judge how near its message is to its end, it is refused, not chosen.
  {
    std::vector<int> fds;
    std::vector<EngineHandle> handles;
    ASSERT_TRUE(ConnectPeers(1, &fds, &handles));
    const int live = GetNetWorkLiveCount();
    ASSERT_TRUE(Arrive(fds[0], LengthBytes(0x7FFFFFFF)));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkLiveCount() == live - 1; }))
        << "the connection with a bad length was not closed";
    EXPECT_TRUE(Logged("ネットワークメッセージの長さが不正です(2147483647 byte)"));
    EXPECT_EQ(GetNetWorkReceiveHeld(), filled);
    loopback::Close(fds[0]);
  }
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.trickling ? "trickling" : "stopped") +
                 " peers: " + std::to_string(row.peers));
    const std::string started = row.trickling
                                    ? LengthBytes(kMaxNetWorkMessageSize) + Pattern(16 * 1024, 1)
                                    : LengthBytes(10) + "abcdef";
    std::vector<int> fds;
    std::vector<EngineHandle> handles;
    ASSERT_TRUE(ConnectPeers(row.peers + 1, &fds, &handles));
    const int small = row.peers;
    const std::int64_t held = filled + static_cast<std::int64_t>(started.size());
    ASSERT_TRUE(Arrive(fds[0], started));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkReceiveHeld() == held; }))
        << "the first peer was not chosen to read on; " << GetNetWorkReceiveHeld() - filled
        << " held";
    for (int i = 1; i < row.peers; ++i) ASSERT_TRUE(Arrive(fds[i], started));
    ASSERT_TRUE(Arrive(fds[small], Frame("small")));
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
    EXPECT_EQ(GetNetWorkReceiveHeld(), held) << "a waiting peer was read";
    // What the peer holding the room receives in its window: all it started with but the two
    // bytes it found room for before it waited, and one byte more when it trickles.
    const std::int64_t received = static_cast<std::int64_t>(started.size()) - 2 + row.trickling;
    const int closesLogged = CountLogged(TooSlowLine(received));
    char buffer[16];
    int got = -1;
    int waited = 0;
    // Should the message wait four windows, the row fails, and the next one runs.
    while ((got = TakeNetWorkMessage(handles[small], buffer, sizeof buffer)) < 0 &&
           waited < 4 * kNetWorkFinishWindow) {
      PassASecond();
      waited += 1000;
      if (row.trickling && waited % 20000 == 0) {
        for (int i = 0; i < row.peers; ++i) ASSERT_TRUE(Arrive(fds[i], "x"));
      }
    }
    EXPECT_GE(got, 0) << "the small message waited four windows";
    if (got >= 0) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "small");
    }
    EXPECT_LE(waited, kNetWorkFinishWindow);
    EXPECT_EQ(SendSocket(handles[0]), -1) << "the peer holding the room is still open";
    for (int i = 1; i < row.peers; ++i)
      EXPECT_EQ(SendSocket(handles[i]), 0) << "waiting peer " << i << " was closed";
    EXPECT_EQ(CountLogged(TooSlowLine(received)) - closesLogged, 1);
    for (EngineHandle handle : handles) CloseNetWork(handle);
    for (int fd : fds) loopback::Close(fd);
    EXPECT_EQ(GetNetWorkReceiveHeld(), filled);
  }
  for (EngineHandle filler : fillerHandles)
    EXPECT_EQ(SendSocket(filler), 0) << "a connection never chosen was closed";
  for (int fd : fillers) loopback::Close(fd);
}

// Three peers announce largest messages and send 50 MiB of each, the last of them finding the
// total spent part way and reading on in the last room; then each sends a byte every 20 seconds.
// A fourth peer's small message is taken within a window of its coming, in virtual time, once the
// trickling peer that held the room is closed, and said so. (Were the window to start again at
// every byte, a byte every 20 seconds would hold the room for good.)
TEST_F(NetworkTest, PeersTricklingAfterFiftyMebibytesHoldAnothersMessageBackAWindowAtMost) {
  constexpr std::size_t kSent = 50 * 1024 * 1024 + 4;
  std::vector<int> fds;
  std::vector<EngineHandle> handles;
  ASSERT_TRUE(ConnectPeers(4, &fds, &handles));
  SetPlatformVirtualTime(true);
  networkPumpOnly = true;
  const std::string body = Pattern(kMaxNetWorkMessageSize, 17);
  for (int i = 0; i < 3; ++i) {
    NumberedSender sender(fds[i], i + 1, 1);
    ASSERT_TRUE(PumpUntil(
        [&] {
          sender.Offer(body, kSent);
          return GetNetWorkReceiveHeld() == static_cast<std::int64_t>((i + 1) * kSent);
        },
        kBulkPatience))
        << "peer " << i + 1 << "'s bytes were not all read; " << GetNetWorkReceiveHeld() << " held";
  }
  static_assert(3 * kSent > kReceiveReading);
  ASSERT_TRUE(Arrive(fds[3], Frame("small")));
  for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  const std::int64_t received = kSent - (kReceiveReading - 2 * kSent) + 1;
  char buffer[16];
  int got = -1;
  int waited = 0;
  while ((got = TakeNetWorkMessage(handles[3], buffer, sizeof buffer)) < 0) {
    ASSERT_LT(waited, 4 * kNetWorkFinishWindow) << "the small message waited four windows";
    PassASecond();
    waited += 1000;
    if (waited % 20000 == 0) {
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(Arrive(fds[i], "x"));
    }
  }
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "small");
  EXPECT_LE(waited, kNetWorkFinishWindow);
  EXPECT_EQ(SendSocket(handles[2]), -1) << "the peer holding the room is still open";
  EXPECT_EQ(SendSocket(handles[0]), 0);
  EXPECT_EQ(SendSocket(handles[1]), 0);
  EXPECT_EQ(CountLogged(TooSlowLine(received)), 1);
  for (int fd : fds) loopback::Close(fd);
}

// A peer whose large message holds the last room while another peer's small message waits: sent
// a little faster than the least rate the room asks, it keeps the room until its message is
// whole, and the small message is taken after it; sent a little slower, its connection is closed
// at the end of the first window, and said so; sent faster for a window and then no more, at the
// end of the second. The small message is taken when the room is given up. In virtual time, the
// peer sending its bytes for each second at its start.
TEST_F(NetworkTest, APeerHoldingTheLastRoomKeepsItAtTheLeastRateAndNotBelow) {
  enum Outcome { kWhole, kTooSlow, kNothingCame };
  struct Row {
    int bytesASecond;
    int secondsSending;
    Outcome outcome;
    int smallTakenAt;  // seconds
  };
  constexpr int kLength = 40 * 1024 * 1024;
  constexpr int kWindow = kNetWorkFinishWindow / 1000;
  constexpr int kRate = kMinNetWorkFinishRate;
  static_assert(kLength > std::int64_t{kWindow} * kRate);
  constexpr int kFaster = kRate + 64 * 1024;
  constexpr int kSlower = kRate - 64 * 1024;
  // The second in which the faster peer sends the last byte of its message.
  constexpr int kWholeAt = (kLength + 4 - 1) / kFaster;
  constexpr Row kRows[] = {{kFaster, 1000, kWhole, kWholeAt},
                           {kSlower, 1000, kTooSlow, kWindow},
                           {kFaster, kWindow, kNothingCame, 2 * kWindow}};
  const std::string body = Pattern(kLength, 19);
  std::vector<int> fillers;
  std::vector<EngineHandle> fillerHandles;
  ASSERT_TRUE(FillReadingWithStalledMessages(&fillers, &fillerHandles));
  const std::int64_t filled = GetNetWorkReceiveHeld();
  SetPlatformVirtualTime(true);
  networkPumpOnly = true;
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.bytesASecond) + " bytes a second for " +
                 std::to_string(row.secondsSending) + " seconds");
    // The two bytes the peer found room for before it waited are not counted in its window.
    const std::string closeLine = row.outcome == kTooSlow
                                      ? TooSlowLine(std::int64_t{kWindow} * row.bytesASecond - 2)
                                      : NothingCameLine();
    const int closesLogged = CountLogged(closeLine);
    std::vector<int> fds;
    std::vector<EngineHandle> handles;
    ASSERT_TRUE(ConnectPeers(2, &fds, &handles));
    NumberedSender slow(fds[0], 1, 1);
    std::vector<char> buffer(kLength);
    bool whole = false;
    int smallGot = -1;
    int seconds = 0;
    for (;; ++seconds) {
      ASSERT_LT(seconds, 4 * kWindow) << "the small message waited four windows";
      if (seconds > 0) PassASecond();
      const bool open = SendSocket(handles[0]) == 0;
      if (!whole && open && seconds < row.secondsSending) {
        const std::size_t until =
            std::min(slow.sent + static_cast<std::size_t>(row.bytesASecond), body.size() + 4);
        ASSERT_TRUE(PumpUntil([&] {
          slow.Offer(body, until);
          return GetNetWorkReceiveHeld() == filled + static_cast<std::int64_t>(until);
        })) << "second "
            << seconds << ": the slow peer's bytes were not read";
        const int got = TakeNetWorkMessage(handles[0], buffer.data(), kLength);
        if (got >= 0) {
          ASSERT_TRUE(IsNumberedMessage(buffer.data(), got, body, 1, 0));
          whole = true;
        }
      }
      if (seconds == 0) {
        ASSERT_TRUE(Arrive(fds[1], Frame("small")));
      }
      smallGot = TakeNetWorkMessage(handles[1], buffer.data(), kLength);
      if (smallGot >= 0) break;
      EXPECT_TRUE(open || row.outcome != kWhole)
          << "second " << seconds << ": the slow peer was closed";
    }
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(smallGot)), "small");
    EXPECT_EQ(seconds, row.smallTakenAt);
    EXPECT_EQ(whole, row.outcome == kWhole);
    EXPECT_EQ(SendSocket(handles[0]), row.outcome == kWhole ? 0 : -1);
    EXPECT_EQ(CountLogged(closeLine) - closesLogged, row.outcome == kWhole ? 0 : 1);
    for (EngineHandle handle : handles) CloseNetWork(handle);
    for (int fd : fds) loopback::Close(fd);
    EXPECT_EQ(GetNetWorkReceiveHeld(), filled);
  }
  for (int fd : fillers) loopback::Close(fd);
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
