// Receiving: each connection's bytes into its ring in large pieces, the messages found among them
// by their 4-byte lengths, the cap of what one connection holds, and the program's takes. How the
// connections share their total is network_room.cpp's.
#include <algorithm>

#include "host/network_state.h"
#include "system/little_endian.h"
#include "system/log.h"
#include "system/system.h"

namespace {

// A flood of data must not keep one call in its receive loop: past this, the rest waits for the
// next notification.
constexpr int kReceiveBudget = 4 * 1024 * 1024;
// A receive ring that a burst made larger than one call's receiving gives its storage back once
// the program has taken most of what it held: what the connections keep then follows what they
// hold now, not the most each of them ever held.
constexpr int kReceiveRingKept = kReceiveBudget;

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

// Takes what the socket holds in large pieces; with framing, finds the messages among the bytes
// by their lengths: a recv per length and per message would cost the system calls of three for
// every small message. The ring grows with the bytes that have come, not with the length a peer
// announced, so a length alone never sizes an allocation.
int ReceiveAvailable(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  int total = 0;
  while (total < kReceiveBudget) {
    // Others wait for room before it: it reads in its turn, not before.
    if (!MayReadNow(record)) {
      WaitForRoom(record, false);
      return -1;
    }
    const int ownRoom = kMaxNetWorkReceiveHeld - record->receive.held;
    if (ownRoom <= 0) {
      CountOwedUpToNow(record);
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
      WaitForRoom(record, true);
      return -1;
    }
    const int room = static_cast<int>(std::min<std::int64_t>(ownRoom, totalRoom));
    if (RingBufferReserve(&record->receive, std::min(kReceivePiece, room)) != 0) {
      record->error = 1;
      return -1;
    }
    const int want = std::min(RingBufferContiguousFree(&record->receive), room);
    ++net.socketCalls;
    const int got =
        net.ws2.recv(record->socket, record->receive.data + record->receive.writePosition, want, 0);
    if (got <= 0) return 0;
    CountOwedUpToNow(record);
    RingBufferCommit(&record->receive, got);
    net.receiveHeld += got;
    total += got;
    const std::int64_t wholeBefore = record->wholeBytes;
    int counted = 0;
    if (!record->framing)
      record->wholeBytes += got;
    else
      counted = CountWholeMessages(record);
    const bool ended = record->wholeBytes != wholeBefore;
    if (ended) {
      net.wholeHeld += record->wholeBytes - wholeBefore;
      if (net.finishing == record) net.finishing = nullptr;  // its message is whole
    }
    HoldingChanged(record, ended);
    if (counted != 0) return -1;
    if (got < want) return 0;
  }
  return 0;
}

}  // namespace

void ReleaseNetWorkReceive(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  ReleaseNetWorkRoom(record);
  net.receiveHeld -= record->receive.held;
  net.wholeHeld -= record->wholeBytes;
  RingBufferFree(&record->receive);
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
  if (record->receiveFull && CanReadNetWork(record)) {
    CountOwedUpToNow(record);
    record->receiveFull = 0;
    RecvSocket(handle);
  }
  if (net.waitingCount > 0) ServeLine();
  return taken;
}

std::int64_t GetNetWorkReceiveHeld() { return NetWork().receiveHeld; }

std::int64_t GetNetWorkReceiveSocketCalls() { return NetWork().socketCalls; }
