// Receiving over real loopback sockets, every wait bounded: framed messages split at awkward
// points or running round the receive ring's end arrive whole and in order, and hostile lengths are
// refused without a large allocation; what one connection holds is capped, and what all of them
// hold together; when nothing held is whole, one connection finishes its message in the last room,
// and peers that stop part way or trickle hold another's message back for a window at most.
#include "host/network.h"

#include <algorithm>
#include <string>
#include <vector>

#include "network_fixture.h"
#include "system/tracked_memory.h"

namespace {

using namespace network_test;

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

}  // namespace
