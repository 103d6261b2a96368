// The network tests' fixture: an engine with the network layer started, listening on 127.0.0.1,
// and one connection accepted from a peer of the test's own; the frames and numbered messages the
// tests send, and peers that send them. Every wait has a bound and says what it waited for.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "host/network.h"
#include "loopback_peer.h"
#include "platform/winsock/winsock.h"

namespace network_test {

// How long a test waits for one thing the loopback carries. A busy machine drops loopback packets
// now and then (its queue of packets to deliver overflows), and TCP sends one again only after a
// retransmission timeout: a second for a handshake's, at least a fifth of one for data's, doubling
// each time in a row. A wait allows for several.
constexpr int kPatience = 60000;
// How long a test waits for a transfer of hundreds of mebibytes.
constexpr int kBulkPatience = 240000;

// Raises the soft limit of descriptors to `wanted` when the hard limit allows it.
inline bool AllowDescriptors(rlim_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < wanted) return false;
  files.rlim_cur = std::max(files.rlim_cur, wanted);
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

inline std::string LengthBytes(std::size_t length) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (8 * i));
  return out;
}

inline std::string Frame(const std::string& message) {
  return LengthBytes(message.size()) + message;
}

inline std::string Pattern(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return out;
}

// A message numbered by its peer and its place: a shared body with both written over its first
// eight bytes (as many as it has), so that a message out of place or from another peer shows.
inline std::string NumberedMessage(const std::string& body, int peerNumber, int index) {
  std::string message = body;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i < message.size()) message[i] = static_cast<char>(peerNumber >> (8 * i));
    if (4 + i < message.size()) message[4 + i] = static_cast<char>(index >> (8 * i));
  }
  return message;
}

// The size of the numbered messages: a frame of a mebibyte.
constexpr int kNumberedMessage = 1024 * 1024 - 4;

// What the connections together read before they wait for the program's takes: their total but
// the room of one largest message.
constexpr std::int64_t kReceiveReading =
    std::int64_t{kMaxNetWorkReceiveTotal} - kMaxNetWorkReceiveHeld;

inline bool IsNumberedMessage(const char* data, int size, const std::string& body, int peerNumber,
                              int index) {
  if (size != static_cast<int>(body.size())) return false;
  const std::string head = NumberedMessage(body.substr(0, 8), peerNumber, index);
  return std::memcmp(data, head.data(), head.size()) == 0 &&
         std::memcmp(data + head.size(), body.data() + head.size(), body.size() - head.size()) == 0;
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
      Pump();
    }
    return true;
  }
  // One frame's pump: the network's own, or the whole window pump.
  void Pump() {
    if (networkPumpOnly)
      PumpNetWorkMessages(1);
    else
      ProcessWindowMessages();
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
  // Fills what the connections read before they wait, to its last byte, with messages stopped part
  // way, none of them whole, from three peers of its own: two largest messages two bytes short of
  // their ends, and the length of a third message. Their peers send no more, so they are never in
  // line; the next peer to send finds no room. A fill made before is closed first.
  ::testing::AssertionResult FillRoom(std::vector<int>* fds, std::vector<EngineHandle>* handles) {
    for (EngineHandle handle : *handles) CloseNetWork(handle);
    for (int fd : *fds) loopback::Close(fd);
    fds->clear();
    handles->clear();
    if (auto connected = ConnectPeers(3, fds, handles); !connected) return connected;
    const std::string body = Pattern(kMaxNetWorkMessageSize, 13);
    std::vector<NumberedSender> large = {{(*fds)[0], 1, 1}, {(*fds)[1], 2, 1}};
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
    if (!Arrive((*fds)[2], LengthBytes(100)) ||
        !PumpUntil([&] { return GetNetWorkReceiveHeld() == before + kReceiveReading; }))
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

}  // namespace network_test
