// Receiving over real loopback sockets, every wait bounded: framed messages split at awkward
// points or running round the receive ring's end arrive whole and in order, and hostile lengths are
// refused without a large allocation; what one connection holds is capped, and what all of them
// hold together; when nothing held is whole, one connection finishes its message in the last room.
// Tests that reach the total run in virtual time, on the network's own pump, so that no time passes
// while a peer's bytes are on their way and nobody owes for the room it waits in.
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
    for (int i = 0; i < 3; ++i) Pump();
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
    Pump();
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
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_LT(GetTrackedTotalBytes() - before, 1024 * 1024);
  EXPECT_EQ(GetNetWorkLiveCount(), 2) << "a length within bounds closed the connection";
}

// A peer that sends while the program takes nothing: the engine holds up to the cap, says so and
// leaves the socket unread, so the peer is held back; once the program takes, every message
// arrives whole and in order.
TEST_F(NetworkTest, APeerSendingWhileNothingIsTakenIsHeldBackAndLosesNothing) {
  SetPlatformVirtualTime(true);
  networkPumpOnly = true;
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
    Pump();
  }
  EXPECT_EQ(GetNetWorkReceiveHeld(), kMaxNetWorkReceiveHeld);
  // The peer goes on offering until its socket has had no room many times over; the engine reads
  // nothing more meanwhile.
  for (int refused = 0; refused < 20 && !deadline.Passed();) {
    refused = sender.Offer(body) ? 0 : refused + 1;
    Pump();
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
      Pump();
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
  SetPlatformVirtualTime(true);
  networkPumpOnly = true;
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
    Pump();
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
    Pump();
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
    Pump();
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
// nothing to take that would make room: the first connection in line reads on to its message's end,
// and every message arrives, the total never passed.
TEST_F(NetworkTest, WhenNothingHeldIsWholeTheFirstInLineFinishesItsMessage) {
  SetPlatformVirtualTime(true);
  networkPumpOnly = true;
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
    Pump();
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

}  // namespace
