// Receiving: each connection's bytes into its ring in large pieces, the messages found among them
// by their 4-byte lengths, the cap of what one connection and of what all of them hold, the line
// of connections waiting for room in that total, the connection that finishes its message in the
// room kept for it, and the program's takes.
#include <algorithm>

#include "host/network_state.h"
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

int ReadLength(const unsigned char* bytes) {
  return static_cast<int>(
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

void StopWaitingForRoom(NetWorkRecord* record) {
  if (!record->receiveWaiting) return;
  record->receiveWaiting = 0;
  UnlinkListNode(&record->waitNode);
  --NetWork().waitingCount;
}

// The four length bytes `offset` bytes past the ring's read position (offset + 4 <= held). Every
// message's length is read here, so the positions wrap by a subtraction, not a division.
void RingLengthBytesAt(const RingBuffer& ring, std::int64_t offset, unsigned char header[4]) {
  std::int64_t at = ring.readPosition + offset;
  if (at >= ring.size) at -= ring.size;
  for (int i = 0; i < 4; ++i, ++at) {
    if (at == ring.size) at = 0;
    header[i] = static_cast<unsigned char>(ring.data[at]);
  }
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
      const int length = ReadLength(header);
      if (length < 0 || length > kMaxNetWorkMessageSize) {
        record->error = 1;
        LogPrintf("ネットワークメッセージの長さが不正です(%d byte)", length);
        return -1;
      }
      record->pendingLength = length;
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
    if (net.finishing == record) net.finishingSince = GetMillisecondCount();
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

// The waiting connection nearest to finishing the message it has begun (one whose length has not
// come yet counts as farthest), or null.
NetWorkRecord* NearestToFinishing() {
  NetWorkState& net = NetWork();
  NetWorkRecord* nearest = nullptr;
  std::int64_t fewest = 0;
  for (ListNode* node = net.waitHead.next; node != &net.waitTail; node = node->next) {
    auto* record = static_cast<NetWorkRecord*>(node->owner);
    if (!CanRead(record)) continue;
    const std::int64_t left =
        BytesToFinish(record) + (record->pendingLength < 0 ? kMaxNetWorkReceiveHeld : 0);
    if (!nearest || left < fewest) {
      nearest = record;
      fewest = left;
    }
  }
  return nearest;
}

// The connection finishing its message in the kept room has received nothing for too long while
// others wait: its peer has stalled, and only closing it gives the others room again.
void CloseStalledFinisher() {
  NetWorkState& net = NetWork();
  if (!net.finishing) return;
  if (MillisecondsSince(net.finishingSince) < kMaxNetWorkFinishStall) return;
  LogPrintf("受信中のメッセージの続きが%dミリ秒届かなかったので、接続を閉じます",
            kMaxNetWorkFinishStall);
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
// whole, no take can make room, so the waiting connection nearest to finishing its message reads
// on in the kept room, for as long as its peer keeps sending.
void ServeWaitingReceivers() {
  NetWorkState& net = NetWork();
  if (net.waitingCount == 0 || net.receiveGuard) return;
  CloseStalledFinisher();
  if (kReceiveTotalReading - net.receiveHeld >= kReceivePiece) {
    for (int turns = net.waitingCount;
         turns > 0 && net.waitingCount > 0 && net.receiveHeld < kReceiveTotalReading; --turns) {
      auto* record = static_cast<NetWorkRecord*>(net.waitHead.next->owner);
      StopWaitingForRoom(record);
      if (CanRead(record)) RecvSocket(record->handle);
    }
    return;
  }
  if (net.wholeHeld > 0 || net.finishing) return;
  NetWorkRecord* record = NearestToFinishing();
  if (!record) return;
  StopWaitingForRoom(record);
  net.finishing = record;
  net.finishingSince = GetMillisecondCount();
  RecvSocket(record->handle);
}

int RecvSocket(EngineHandle handle) {
  NetWorkState& net = NetWork();
  if (!net.started) return -1;
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record) return -1;
  if (record->error) {
    LogWriteText("このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    return -1;
  }
  if (!record->connected) {
    LogWriteText("有効なネットワークハンドルではありません in RecvSocket\n");
    return -1;
  }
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
    taken = ReadLength(header);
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
