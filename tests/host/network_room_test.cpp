// How the connections share the room for received data, over real loopback sockets, in virtual time
// on the network's own pump (the time stands still while bytes are on their way): with the reading
// part held by stalled messages, peers that stop, trickle, time their sending or come a byte short
// of their ends hold a well-behaved peer's message back only as long as their bytes pay for the
// room, and are closed and said so, waiting in line or not; a stalled message never chosen is
// closed once another needs its room; small messages behind a full room cost a receive each, not a
// look at every waiting connection; and a flood of peers ahead in line holds a message back 21
// seconds for each time what they have waiting refills the room.
#include "host/network.h"

#include <functional>
#include <string>
#include <vector>

#include "network_fixture.h"

namespace {

using namespace network_test;

constexpr std::size_t kMiB = 1024 * 1024;
// How long a scenario runs, in seconds: well past the second the fill is behind, so that a message
// held longer than that is seen taken late, or not at all (-1).
constexpr int kScenarioSeconds = 45;
// The second at which a one-time fill of the room is found behind: n bytes held owe n / 20 bytes a
// second, so the fill's bytes pay for 20 seconds of its room; at 20 it owes what it paid, and the
// pump a second later finds it owing more.
constexpr int kFillBehindAt = 21;

const std::string kClosedLine = "byteに満たなかったので、接続を閉じます";
const std::string kClosedWithItLine = "受信データを保持した分に満たない接続をほかに";

// A peer that comes before the well-behaved one: it announces a message of `length` bytes, and of
// its frame it has sent `sent(second, turn)` bytes at a second of the scenario, `turn` seconds into
// its turn reading on in the kept room (-1 before its turn).
struct Ahead {
  int length;
  std::function<std::size_t(int second, int turn)> sent;
};

struct Scenario {
  const char* name;
  std::vector<Ahead> ahead;
  int goodSize;    // the well-behaved peer's message, sent whole at once
  int laterEvery;  // after it, a peer like the first ahead comes every this many seconds (0: none)
  int takenAt;     // the second at which its message is taken
  int closings;    // the pumps that closed connections behind, each said once
  // Once the good peer waits, the fill's peers send a byte each, so that its connections wait in
  // line behind it.
  bool fillJoinsLine = false;
};

std::vector<Ahead> Copies(int count, const Ahead& ahead) {
  return std::vector<Ahead>(count, ahead);
}

// Stopped after `bytes` of its frame.
Ahead Stopped(int length, std::size_t bytes) {
  return {length, [bytes](int, int) { return bytes; }};
}
// A largest message: 31 MiB at the start of its turn and 31 MiB more 30 seconds into it.
Ahead TimingItsWindows() {
  return {kMaxNetWorkMessageSize, [](int, int turn) {
            return turn < 0 ? 5 : turn < 30 ? 31 * kMiB : 62 * kMiB;
          }};
}
// A largest message at 1.1 MiB a second through its turn.
Ahead Steady() {
  return {kMaxNetWorkMessageSize, [](int, int turn) {
            return turn < 0 ? 5 : static_cast<std::size_t>((turn + 1) * 1.1 * kMiB);
          }};
}
// A largest message at 4 MiB a second through its turn, above the 3.2 its kept room costs: whole
// in 17 seconds.
Ahead PayingForTheKeptRoom() {
  return {kMaxNetWorkMessageSize, [](int, int turn) {
            const std::size_t frame = kMaxNetWorkMessageSize + 4;
            return turn < 0 ? 5 : std::min(frame, static_cast<std::size_t>(turn + 1) * 4 * kMiB);
          }};
}
// A largest message: 16 KiB, then a byte every 20 seconds.
Ahead Trickling() {
  return {kMaxNetWorkMessageSize,
          [](int second, int) { return 4 + 16 * 1024 + static_cast<std::size_t>(second / 20); }};
}

class NetworkRoomTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    SetPlatformVirtualTime(true);
    networkPumpOnly = true;
  }
  void TearDown() override {
    for (int fd : fillFds) loopback::Close(fd);
    NetworkTest::TearDown();
  }
  bool FillOpen() {
    return std::all_of(fillHandles.begin(), fillHandles.end(),
                       [](EngineHandle h) { return SendSocket(h) == 0; });
  }
  // Sends the first `bytes` of a peer's stream and waits until the engine's end has them, then
  // gives the engine the pumps that put it in line.
  ::testing::AssertionResult Come(NumberedSender& sender, const std::string& body,
                                  std::size_t bytes) {
    loopback::Deadline deadline(kPatience);
    while (sender.sent < bytes) {
      if (deadline.Passed()) return ::testing::AssertionFailure() << "could not send " << bytes;
      sender.Offer(body, bytes);
    }
    if (!loopback::WaitForSentAcknowledged(sender.fd, kPatience))
      return ::testing::AssertionFailure() << bytes << " bytes never arrived";
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
    return ::testing::AssertionSuccess();
  }
  // Runs the scenario on a room filled anew; the second at which the good message was taken, or -1
  // (failures added).
  int Run(const Scenario& scenario);

  std::vector<int> fillFds;
  std::vector<EngineHandle> fillHandles;
};

int NetworkRoomTest::Run(const Scenario& scenario) {
  if (auto filled = FillRoom(&fillFds, &fillHandles); !filled) {
    ADD_FAILURE() << filled.message();
    return -1;
  }
  const std::int64_t filled = GetNetWorkReceiveHeld();
  const int count = static_cast<int>(scenario.ahead.size());
  std::vector<int> fds;
  std::vector<EngineHandle> handles;
  if (auto connected = ConnectPeers(count + 1, &fds, &handles); !connected) {
    ADD_FAILURE() << connected.message();
    return -1;
  }
  const std::string body = Pattern(kMaxNetWorkMessageSize, 3);
  const std::string goodBody = Pattern(static_cast<std::size_t>(scenario.goodSize), 5);
  std::vector<NumberedSender> senders;
  for (int i = 0; i < count; ++i) senders.emplace_back(fds[i], i + 1, 1);
  // The peers ahead come in order, each with at most what its sockets hold; then the good one, its
  // length first, then all of its message that its sockets take.
  for (int i = 0; i < count; ++i) {
    const std::string head = body.substr(0, static_cast<std::size_t>(scenario.ahead[i].length));
    if (auto came =
            Come(senders[i], head, std::min<std::size_t>(scenario.ahead[i].sent(0, -1), 64 * 1024));
        !came) {
      ADD_FAILURE() << "peer ahead " << i << ": " << came.message();
      return -1;
    }
  }
  NumberedSender good(fds[count], 0, 1);
  if (auto came = Come(good, goodBody, 4); !came) {
    ADD_FAILURE() << "the good peer: " << came.message();
    return -1;
  }
  good.Offer(goodBody);
  std::vector<char> buffer(goodBody.size());
  const auto goodTaken = [&] {
    const int got =
        TakeNetWorkMessage(handles[count], buffer.data(), static_cast<int>(buffer.size()));
    if (got < 0) return false;
    EXPECT_TRUE(IsNumberedMessage(buffer.data(), got, goodBody, 0, 0));
    return true;
  };
  std::vector<int> later;
  std::vector<int> turnAt(static_cast<std::size_t>(count), -1);
  std::vector<bool> done(static_cast<std::size_t>(count), false);
  std::vector<char> scratch;
  int takenAt = -1;
  if (scenario.fillJoinsLine) {
    for (int fd : fillFds) {
      if (auto came = Arrive(fd, "+"); !came) {
        ADD_FAILURE() << "the fill's byte: " << came.message();
        return -1;
      }
    }
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  }
  for (int second = 0; second <= kScenarioSeconds; ++second) {
    if (second > 0) PassASecond();
    if (goodTaken()) {
      takenAt = second;
      break;
    }
    if (scenario.laterEvery > 0 && second > 0 && second % scenario.laterEvery == 0) {
      std::vector<EngineHandle> laterHandles;
      if (!ConnectPeers(1, &later, &laterHandles)) break;
      NumberedSender next(later.back(), 100 + second, 1);
      const std::string head = body.substr(0, static_cast<std::size_t>(scenario.ahead[0].length));
      if (!Come(next, head, scenario.ahead[0].sent(second, -1))) break;
    }
    // The peer ahead whose turn it is reads on in the kept room as far as it has sent; one whose
    // message is whole is taken, and the next has its turn in the same second.
    for (;;) {
      int current = 0;
      while (current < count && (done[current] || SendSocket(handles[current]) != 0)) ++current;
      if (!FillOpen() || current == count) {
        // The good peer's turn: its message comes as fast as its peer sends it.
        if (PumpUntil([&] {
              good.Offer(goodBody);
              return goodTaken();
            }))
          takenAt = second;
        break;
      }
      if (turnAt[current] < 0) turnAt[current] = second;
      const std::size_t target = scenario.ahead[current].sent(second, second - turnAt[current]);
      if (!PumpUntil([&] {
            senders[current].Offer(body, target);
            return GetNetWorkReceiveHeld() == filled + static_cast<std::int64_t>(target);
          })) {
        ADD_FAILURE() << "second " << second << ": peer ahead " << current << " was not read to "
                      << target << "; " << GetNetWorkReceiveHeld() - filled
                      << " held past the fill";
        second = kScenarioSeconds;
        break;
      }
      if (TakeNetWorkMessage(handles[current], buffer.data(), 0) == -1) break;
      done[current] = true;
      scratch.resize(static_cast<std::size_t>(scenario.ahead[current].length));
      EXPECT_EQ(
          TakeNetWorkMessage(handles[current], scratch.data(), static_cast<int>(scratch.size())),
          scenario.ahead[current].length);
    }
    if (takenAt >= 0) break;
  }
  for (EngineHandle handle : handles) CloseNetWork(handle);
  for (int fd : fds) loopback::Close(fd);
  for (int fd : later) loopback::Close(fd);
  return takenAt;
}

// A peer holding the kept room at `bytesASecond` for `seconds` of its turn, or until its 40 MiB
// message is whole.
Ahead HoldingTheKeptRoom(int bytesASecond, int seconds) {
  return {40 << 20, [=](int, int turn) {
            const std::size_t frame = (40 << 20) + 4;
            return turn < 0
                       ? 5
                       : std::min(frame, static_cast<std::size_t>(bytesASecond) *
                                             static_cast<std::size_t>(std::min(turn + 1, seconds)));
          }};
}

// The rows: a peer timing its windows, or sending steadily at 1.1 MiB a second, holds the kept room
// only as long as its bytes pay for it; peers a byte short of their ends, ahead of a message larger
// than the kernel's socket queue, are each closed as soon as their turn finds them owing; the peers
// that stopped or trickled before; and a peer holding the kept room above, below, then without the
// rate its room costs, and one whose link brings its message at 2 MiB a second, in 20 seconds.
// Where the peers ahead would together hold the room past the second the fill is behind, the fill
// is closed then and the good message taken, even when the fill's connections wait in line behind
// it (four peers paying for the kept room in turn would hold it 17 seconds each).
const Scenario kScenarios[] = {
    {"TimingItsWindows", Copies(1, TimingItsWindows()), 5, 0, 10, 1},
    {"ThreeTimingTheirWindows", Copies(3, TimingItsWindows()), 5, 0, kFillBehindAt, 3},
    {"SendingSteadily", Copies(1, Steady()), 5, 0, 1, 1},
    {"ThreeSendingSteadily", Copies(3, Steady()), 5, 0, 3, 3},
    {"EightAByteShortAheadOfAMebibyte", Copies(8, Stopped(5, 8)), 1 << 20, 0, 8, 8},
    {"EightAByteShortAheadOfSixtyMebibytes", Copies(8, Stopped(5, 8)), 60 << 20, 0, 8, 8},
    {"AByteShortAndOneMoreEveryTenSeconds", Copies(1, Stopped(5, 8)), 1 << 20, 10, 1, 1},
    {"StoppedAfterItsLength", Copies(1, Stopped(10, 4)), 5, 0, 1, 1},
    {"EightStoppedPartWay", Copies(8, Stopped(10, 6)), 5, 0, 8, 8},
    {"ThreeTrickling", Copies(3, Trickling()), 5, 0, 3, 3},
    {"TenTrickling", Copies(10, Trickling()), 5, 0, 10, 10},
    {"AHundredStoppedPartWay", Copies(100, Stopped(10, 6)), 5, 0, kFillBehindAt, 21},
    {"FourPayingForTheKeptRoomInTurnAndTheFillInLine", Copies(4, PayingForTheKeptRoom()), 5, 0,
     kFillBehindAt, 1, true},
    {"AHundredStoppedPartWayAndTheFillInLine", Copies(100, Stopped(10, 6)), 5, 0, kFillBehindAt, 21,
     true},
    {"KeptRoomAboveItsCostUntilWhole", Copies(1, HoldingTheKeptRoom(3584 * 1024, 1000)), 5, 0, 11,
     0},
    {"KeptRoomBelowItsCost", Copies(1, HoldingTheKeptRoom(3072 * 1024, 1000)), 5, 0, 1, 1},
    {"KeptRoomAboveItsCostThenNoMore", Copies(1, HoldingTheKeptRoom(3584 * 1024, 10)), 5, 0, 11, 1},
    {"KeptRoomAtTwoMebibytesASecond", Copies(1, HoldingTheKeptRoom(2048 * 1024, 1000)), 5, 0, 1, 1},
};

class NetworkRoomScenarioTest : public NetworkRoomTest,
                                public ::testing::WithParamInterface<Scenario> {};

TEST_P(NetworkRoomScenarioTest,
       PeersAheadHoldAWellBehavedPeersMessageBackOnlyAsLongAsTheirBytesPay) {
  const Scenario& scenario = GetParam();
  const int takenAt = Run(scenario);
  EXPECT_EQ(takenAt, scenario.takenAt);
  // The fill is behind at kFillBehindAt and closed, as another waits; the peers ahead have sent at
  // most 64 KiB each before their turns, which the room it leaves takes, so the good message is
  // read then at the latest.
  EXPECT_GE(takenAt, 0) << "never taken in " << kScenarioSeconds << " seconds";
  EXPECT_LE(takenAt, kFillBehindAt) << "held past the second the fill is behind";
  EXPECT_EQ(CountLogged(kClosedLine), scenario.closings);
  EXPECT_EQ(FillOpen(), takenAt < kFillBehindAt) << "the fill was closed, or left, wrongly";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, NetworkRoomScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A stalled message that was never chosen keeps its room while nobody else needs it, however long;
// once another peer waits for room, it is closed, with the others closed with it said in one line.
TEST_F(NetworkRoomTest, AStalledMessageNeverChosenIsClosedOnceAnotherNeedsItsRoom) {
  ASSERT_TRUE(FillRoom(&fillFds, &fillHandles));
  for (int i = 0; i < 100; ++i) PassASecond();
  EXPECT_TRUE(FillOpen()) << "the fill was closed while nobody needed its room";
  EXPECT_EQ(CountLogged(kClosedLine), 0);
  std::vector<int> fds;
  std::vector<EngineHandle> handles;
  ASSERT_TRUE(ConnectPeers(1, &fds, &handles));
  ASSERT_TRUE(Arrive(fds[0], Frame("late")));
  for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  EXPECT_FALSE(FillOpen()) << "the fill was left holding the room";
  EXPECT_EQ(
      CountLogged("受信中のメッセージが100000ミリ秒で67108866 byteしか届かず、受信データを保持"
                  "した分の335544330 byteに満たなかったので、接続を閉じます"),
      1);
  EXPECT_EQ(CountLogged(kClosedWithItLine + "2個閉じました"), 1);
  char buffer[8];
  const int got = TakeNetWorkMessage(handles[0], buffer, sizeof buffer);
  ASSERT_EQ(got, 4) << "the late message was not read";
  EXPECT_EQ(std::string(buffer, 4), "late");
  EXPECT_EQ(GetNetWorkReceiveHeld(), 0);
  loopback::Close(fds[0]);
}

// Behind a full room, peers each with three whole small messages in their sockets, and then a
// well-behaved peer's: each message taken lets the first in line read one, so the good message is
// taken once every peer ahead of it has had one turn, and the receiving side's socket calls follow
// the messages and the connections, not the two multiplied.
TEST_F(NetworkRoomTest, SmallMessagesBehindAFullRoomCostAReceiveEach) {
  constexpr int kRows[] = {500, 1000, 2000};
  if (!AllowDescriptors(2 * 2000 + 512)) GTEST_SKIP() << "too few descriptors allowed";
  ASSERT_TRUE(FillRoom(&fillFds, &fillHandles));
  const std::string three = Frame("ab") + Frame("cde") + Frame("fghij");
  for (const int peers : kRows) {
    SCOPED_TRACE(std::to_string(peers) + " peers");
    std::vector<int> fds;
    std::vector<EngineHandle> handles;
    ASSERT_TRUE(ConnectPeers(peers + 1, &fds, &handles));
    for (int i = 0; i < peers; ++i) ASSERT_TRUE(Arrive(fds[i], three));
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
    ASSERT_TRUE(Arrive(fds[peers], Frame("good!")));
    for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
    const std::int64_t callsBefore = GetNetWorkReceiveSocketCalls();
    int takenBefore = 0;
    bool goodTaken = false;
    char buffer[16];
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 0; i <= peers && !goodTaken; ++i) {
        const int got = TakeNetWorkMessage(handles[i], buffer, sizeof buffer);
        if (got < 0) continue;
        if (i < peers) {
          ++takenBefore;
        } else {
          EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "good!");
          goodTaken = true;
        }
      }
      return goodTaken;
    })) << "the good message was never taken";
    EXPECT_LE(takenBefore, peers + 1) << "the good message waited more than a turn of each peer";
    EXPECT_LE(GetNetWorkReceiveSocketCalls() - callsBefore, 4 * (takenBefore + peers + 1));
    EXPECT_TRUE(FillOpen());
    for (EngineHandle handle : handles) CloseNetWork(handle);
    for (int fd : fds) loopback::Abort(fd);
  }
}

// A flood of peers ahead of a well-behaved one in line, each with 64 KiB of a largest message in
// its socket and no more. Each second, one of them reads on in the kept room and is closed a second
// later for owing; at kFillBehindAt the fill is closed, and the line is read in order into the room
// it leaves: 2,048 peers of 64 KiB and 8 bytes of the next fill it again, nothing of it whole, and
// they are behind 21 seconds later. So the good message waits 21 seconds for every 128 MiB + 8
// that the peers ahead of it have waiting.
struct Flood {
  int peers;
  int takenAt;
  int closedWithTheRefill;  // closed with the first at the refill's second, or 0 when none
};

class NetworkRoomFloodTest : public NetworkRoomTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(NetworkRoomFloodTest, AFloodAheadHoldsAMessageTwentyOneSecondsForEachRoomItRefills) {
  constexpr int kBytesEach = 64 * 1024;
  constexpr int kSeconds = 70;  // past a third refill's second, 63
  const Flood& flood = GetParam();
  if (!AllowDescriptors(2 * static_cast<rlim_t>(flood.peers) + 512))
    GTEST_SKIP() << "too few descriptors allowed";
  ASSERT_TRUE(FillRoom(&fillFds, &fillHandles));
  std::vector<int> fds;
  ASSERT_TRUE(ConnectPeers(flood.peers, &fds));
  std::vector<EngineHandle> good;
  ASSERT_TRUE(ConnectPeers(1, &fds, &good));
  const std::string begun =
      (LengthBytes(kMaxNetWorkMessageSize) + Pattern(kMaxNetWorkMessageSize, 9))
          .substr(0, kBytesEach);
  for (int i = 0; i < flood.peers; ++i)
    ASSERT_TRUE(loopback::SendAll(fds[i], begun.data(), begun.size(), kPatience)) << "peer " << i;
  for (int i = 0; i < flood.peers; ++i)
    ASSERT_TRUE(loopback::WaitForSentAcknowledged(fds[i], kPatience))
        << "the bytes of peer " << i << " never arrived";
  for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  ASSERT_TRUE(Arrive(fds[flood.peers], Frame("good!")));
  for (int i = 0; i < 3; ++i) PumpNetWorkMessages(1);
  char buffer[16];
  int takenAt = -1;
  int got = -1;
  for (int second = 0; second <= kSeconds && takenAt < 0; ++second) {
    if (second > 0) PassASecond();
    got = TakeNetWorkMessage(good[0], buffer, sizeof buffer);
    if (got >= 0) takenAt = second;
  }
  EXPECT_EQ(takenAt, flood.takenAt);
  ASSERT_GE(got, 0) << "never taken in " << kSeconds << " seconds";
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "good!");
  // One closing a second, each said once: the fill goes with the peer in its kept room at 21.
  EXPECT_EQ(CountLogged(kClosedLine), flood.takenAt);
  EXPECT_EQ(CountLogged(kClosedWithItLine + "3個閉じました"), 1);
  if (flood.closedWithTheRefill > 0) {
    EXPECT_EQ(
        CountLogged(kClosedWithItLine + std::to_string(flood.closedWithTheRefill) + "個閉じました"),
        1);
  }
  for (int fd : fds) loopback::Abort(fd);
}

// A thousand peers ahead fill less than half the room, and two thousand one hundred refill it once:
// the refill's 2,048 peers and the one with 8 bytes are closed with the peer in the kept room.
constexpr Flood kFloods[] = {{1000, kFillBehindAt, 0}, {2100, 2 * kFillBehindAt, 2049}};

INSTANTIATE_TEST_SUITE_P(Floods, NetworkRoomFloodTest, ::testing::ValuesIn(kFloods),
                         [](const auto& info) {
                           return std::to_string(info.param.peers) + "PeersAhead";
                         });

}  // namespace
