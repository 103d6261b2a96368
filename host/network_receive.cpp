// Receiving: each connection's bytes into its ring in large pieces, the messages found among them
// by their 4-byte lengths, the cap of what one connection and of what all of them hold, the line
// of connections waiting for room in that total, the connection that finishes its message in the
// room kept for it, and the program's takes.
#include <algorithm>

#include "host/network_state.h"
#include "system/little_endian.h"
#include "system/log.h"
#include "system/system.h"

namespace {

// A flood of data must not keep one call in its receive loop: past this, the rest waits for the
// next notification.
constexpr int kReceiveBudget = 4 * 1024 * 1024;
// The room a receive asks the socket to fill at least; the ring grows by this or more.
constexpr int kReceivePiece = 64 * 1024;
// A receive ring that a burst made larger than one call's receiving gives its storage back once
// the program has taken most of what it held: what the connections keep then follows what they
// hold now, not the most each of them ever held.
constexpr int kReceiveRingKept = kReceiveBudget;
// What the connections together read before they wait for the program's takes; the rest of the
// total is kept for one connection to finish its message when nothing held is whole.
constexpr int kReceiveTotalReading = kMaxNetWorkReceiveTotal - kMaxNetWorkReceiveHeld;
static_assert(kReceiveTotalReading >= kReceivePiece);

void StopWaitingForRoom(NetWorkRecord* record) {
  if (!record->receiveWaiting) return;
  record->receiveWaiting = 0;
  UnlinkListNode(&record->waitNode);
  --NetWork().waitingCount;
}

// `count` bytes of a length, `offset` bytes past the ring's read position (offset + count <=
// held). Every message's length is read here, so the positions wrap by a subtraction, not a
// division.
void RingLengthBytesAt(const RingBuffer& ring, std::int64_t offset, unsigned char* header,
                       int count = 4) {
  std::int64_t at = ring.readPosition + offset;
  if (at >= ring.size) at -= ring.size;
  for (int i = 0; i < count; ++i, ++at) {
    if (at == ring.size) at = 0;
    header[i] = static_cast<unsigned char>(ring.data[at]);
  }
}

// Takes the four bytes as the length of the message after the whole ones: 0, or -1 (error flag
// set, logged) for a length no peer may announce.
int SetPendingLength(NetWorkRecord* record, const unsigned char header[4]) {
  const int length = static_cast<int>(ReadLittle32(header));
  if (length < 0 || length > kMaxNetWorkMessageSize) {
    record->error = 1;
    LogPrintf("ネットワークメッセージの長さが不正です(%d byte)", length);
    return -1;
  }
  record->pendingLength = length;
  return 0;
}

// Walks the lengths of the bytes received past the last whole message, counting each message that
// is now whole; -1 (error flag set, logged) on a length no peer may announce.
int CountWholeMessages(NetWorkRecord* record) {
  for (;;) {
    const std::int64_t partial = record->receive.held - record->wholeBytes;
    if (record->pendingLength < 0) {
      if (partial < 4) return 0;
      unsigned char header[4];
      RingLengthBytesAt(record->receive, record->wholeBytes, header);
      if (SetPendingLength(record, header) != 0) return -1;
    }
    if (partial < static_cast<std::int64_t>(record->pendingLength) + 4) return 0;
    record->wholeBytes += static_cast<std::int64_t>(record->pendingLength) + 4;
    record->pendingLength = -1;
  }
}

// The bytes still to come of the message a connection has begun: up to the end of its length
// while that is not whole.
std::int64_t BytesToFinish(const NetWorkRecord* record) {
  const std::int64_t end = record->wholeBytes + 4 + std::max(record->pendingLength, 0);
  return end - record->receive.held;
}

// The room the connections' total leaves this one: what is left of the reading part, or, for the
// connection finishing its message in the kept room, the bytes up to that message's end.
std::int64_t TotalRoomFor(const NetWorkRecord* record) {
  const NetWorkState& net = NetWork();
  const std::int64_t reading = kReceiveTotalReading - net.receiveHeld;
  return net.finishing == record ? std::max(reading, BytesToFinish(record)) : reading;
}

// The total is spent: the connection's socket is left unread (TCP holds its peer back) and it
// waits in line until takes make room, when the layer reads it again.
void WaitForRoom(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  if (!record->receiveWaiting) {
    record->receiveWaiting = 1;
    InsertListNodeAfter(net.waitTail.previous, &record->waitNode, 0, record);
    ++net.waitingCount;
  }
  net.nothingToChoose = 0;
  if (!net.totalFullLogged) {
    net.totalFullLogged = 1;
    LogPrintf(
        "受信データの合計が上限(%d byte)に達したので、取り出されるまで全ての接続の受信を止めます",
        kMaxNetWorkReceiveTotal);
  }
}

// Takes what the socket holds in large pieces; with framing, finds the messages among the bytes
// by their lengths: a recv per length and per message would cost the system calls of three for
// every small message. The ring grows with the bytes that have come, not with the length a peer
// announced, so a length alone never sizes an allocation.
int ReceiveAvailable(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  int total = 0;
  while (total < kReceiveBudget) {
    const int ownRoom = kMaxNetWorkReceiveHeld - record->receive.held;
    if (ownRoom <= 0) {
      record->receiveFull = 1;
      if (!record->receiveFullLogged) {
        record->receiveFullLogged = 1;
        LogPrintf("受信データが上限(%d byte)に達したので、取り出されるまで受信を止めます",
                  kMaxNetWorkReceiveHeld);
      }
      return -1;
    }
    const std::int64_t totalRoom = TotalRoomFor(record);
    if (totalRoom <= 0) {
      WaitForRoom(record);
      return -1;
    }
    const int room = static_cast<int>(std::min<std::int64_t>(ownRoom, totalRoom));
    if (RingBufferReserve(&record->receive, std::min(kReceivePiece, room)) != 0) {
      record->error = 1;
      return -1;
    }
    const int want = std::min(RingBufferContiguousFree(&record->receive), room);
    const int got =
        net.ws2.recv(record->socket, record->receive.data + record->receive.writePosition, want, 0);
    if (got <= 0) return 0;
    RingBufferCommit(&record->receive, got);
    net.receiveHeld += got;
    if (net.finishing == record) net.finishingReceived += got;
    total += got;
    const std::int64_t wholeBefore = record->wholeBytes;
    int counted = 0;
    if (!record->framing)
      record->wholeBytes += got;
    else
      counted = CountWholeMessages(record);
    if (record->wholeBytes != wholeBefore) {
      net.wholeHeld += record->wholeBytes - wholeBefore;
      if (net.finishing == record) net.finishing = nullptr;  // its message is whole
    }
    if (counted != 0) return -1;
    if (got < want) return 0;
  }
  return 0;
}

bool CanRead(const NetWorkRecord* record) { return record->connected && !record->error; }

// Reads the length of the message a waiting connection has begun from the bytes of it held and
// those waiting in its socket, taking none of them; false when not all of it has come, or when it
// is a length no peer may announce (error flag set, logged).
bool PeekPendingLength(NetWorkRecord* record) {
  const int held = static_cast<int>(record->receive.held - record->wholeBytes);  // 0 to 3
  unsigned char header[4];
  RingLengthBytesAt(record->receive, record->wholeBytes, header, held);
  const int wanted = 4 - held;
  const int got = NetWork().ws2.recv(record->socket, reinterpret_cast<char*>(header + held), wanted,
                                     winsock::MSG_PEEK);
  return got == wanted && SetPendingLength(record, header) == 0;
}

// The bytes a waiting connection still needs, past those already waiting in its socket, to finish
// the message it has begun; -1 when nothing waits there. A length not yet read is peeked first:
// counted as unknown, it would put a peer whose whole small message waits behind every peer
// stalled a few bytes short of its end.
std::int64_t BytesToComeAfterWaiting(NetWorkRecord* record) {
  ULONG waiting = 0;
  if (NetWork().ws2.ioctlSocket(record->socket, FIONREAD, &waiting) != 0 || waiting == 0) return -1;
  if (!record->framing) return 0;
  if (record->pendingLength < 0 && !PeekPendingLength(record))
    return record->error ? -1 : kMaxNetWorkReceiveHeld;  // its length has not all come
  return std::max<std::int64_t>(BytesToFinish(record) - waiting, 0);
}

// The waiting connection whose message the bytes waiting in its socket bring nearest to its end,
// the first in line among equals; null when none has anything waiting: one with nothing to give
// would only hold the room while the others' data waits.
NetWorkRecord* ChooseFinisher() {
  NetWorkState& net = NetWork();
  NetWorkRecord* chosen = nullptr;
  std::int64_t fewest = 0;
  for (ListNode* node = net.waitHead.next; node != &net.waitTail; node = node->next) {
    auto* record = static_cast<NetWorkRecord*>(node->owner);
    if (!CanRead(record)) continue;
    const std::int64_t toCome = BytesToComeAfterWaiting(record);
    if (toCome < 0) continue;
    if (!chosen || toCome < fewest) {
      chosen = record;
      fewest = toCome;
    }
  }
  return chosen;
}

// The connection finishing its message in the kept room keeps to its rate over each window, or,
// while others wait, is closed: its peer has stalled or trickles, and only closing it gives the
// others room again. With none waiting nobody is held back, and its next window begins.
void KeepFinisherToItsRate() {
  NetWorkState& net = NetWork();
  if (!net.finishing) return;
  const int elapsed = MillisecondsSince(net.finishingSince);
  if (elapsed < kNetWorkFinishWindow) return;
  const std::int64_t due = std::int64_t{kMinNetWorkFinishRate} * elapsed / 1000;
  if (net.finishingReceived >= due || net.waitingCount == 0) {
    net.finishingSince = GetMillisecondCount();
    net.finishingReceived = 0;
    return;
  }
  if (net.finishingReceived == 0)
    LogPrintf("受信中のメッセージの続きが%dミリ秒届かなかったので、接続を閉じます",
              kNetWorkFinishWindow);
  else
    LogPrintf(
        "受信中のメッセージの続きが%dミリ秒で%lld byteしか届かず毎秒%d byteに満たなかったので、"
        "接続を閉じます",
        elapsed, static_cast<long long>(net.finishingReceived), kMinNetWorkFinishRate);
  CloseNetWork(net.finishing->handle);
}

}  // namespace

void ReleaseNetWorkReceive(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  StopWaitingForRoom(record);
  if (net.finishing == record) net.finishing = nullptr;
  net.receiveHeld -= record->receive.held;
  net.wholeHeld -= record->wholeBytes;
  RingBufferFree(&record->receive);
}

// Reads the connections waiting for room again, in the order they began to wait, once takes have
// made room for at least one receive piece (so that every small take does not cost a read), each
// once at most: one that fills the room again goes to the back of the line. When nothing held is
// whole, no take can make room, so one waiting connection (ChooseFinisher) reads on in the kept
// room, for as long as its peer keeps to the rate.
void ServeWaitingReceivers() {
  NetWorkState& net = NetWork();
  if (net.receiveGuard) return;
  KeepFinisherToItsRate();
  if (net.waitingCount == 0) return;
  if (kReceiveTotalReading - net.receiveHeld >= kReceivePiece) {
    for (int turns = net.waitingCount;
         turns > 0 && net.waitingCount > 0 && net.receiveHeld < kReceiveTotalReading; --turns) {
      auto* record = static_cast<NetWorkRecord*>(net.waitHead.next->owner);
      StopWaitingForRoom(record);
      if (CanRead(record)) RecvSocket(record->handle);
    }
    return;
  }
  if (net.wholeHeld > 0 || net.finishing || net.nothingToChoose) return;
  NetWorkRecord* record = ChooseFinisher();
  if (!record) {
    net.nothingToChoose = 1;
    return;
  }
  StopWaitingForRoom(record);
  net.finishing = record;
  net.finishingSince = GetMillisecondCount();
  net.finishingReceived = 0;
  RecvSocket(record->handle);
}

int RecvSocket(EngineHandle handle) {
  NetWorkState& net = NetWork();
  if (!net.started) return -1;
  NetWorkRecord* record = FindConnectedNetWorkRecord(handle, "RecvSocket");
  if (!record) return -1;
  if (net.receiveGuard) return 0;
  net.receiveGuard = 1;
  const int result = ReceiveAvailable(record);
  net.receiveGuard = 0;
  return result;
}

int TakeNetWorkMessage(EngineHandle handle, void* buffer, int size) {
  NetWorkState& net = NetWork();
  if (!net.started) return -1;
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record) return -1;
  int taken;
  if (!record->framing) {
    taken = static_cast<int>(std::min<std::int64_t>(record->wholeBytes, size));
    if (taken <= 0) return -1;
    RingBufferRead(&record->receive, buffer, taken, 0);
    record->wholeBytes -= taken;
    net.wholeHeld -= taken;
    net.receiveHeld -= taken;
  } else {
    if (record->wholeBytes < 4) return -1;
    unsigned char header[4];
    RingLengthBytesAt(record->receive, 0, header);
    taken = static_cast<int>(ReadLittle32(header));
    if (taken > size) return -2;
    RingBufferSkip(&record->receive, 4);
    RingBufferRead(&record->receive, buffer, taken, 0);
    record->wholeBytes -= static_cast<std::int64_t>(taken) + 4;
    net.wholeHeld -= static_cast<std::int64_t>(taken) + 4;
    net.receiveHeld -= static_cast<std::int64_t>(taken) + 4;
  }
  RingBuffer& ring = record->receive;
  if (ring.size > kReceiveRingKept && ring.held < ring.size / 4)
    RingBufferShrink(&ring, kReceivePiece);
  // The socket was left unread while the ring was full, so no notification will come for what
  // waits there: read it now that there is room.
  if (record->receiveFull && CanRead(record)) {
    record->receiveFull = 0;
    RecvSocket(handle);
  }
  if (net.waitingCount > 0) ServeWaitingReceivers();
  return taken;
}

std::int64_t GetNetWorkReceiveHeld() { return NetWork().receiveHeld; }
