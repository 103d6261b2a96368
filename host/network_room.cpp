// Sharing the room for received data among the connections: the line of those waiting for it and
// their turns, the connection reading on in the kept room, and what holding room costs. Each
// connection holding part of a message owes for the room over the whole time it holds it, and one
// that owes more than its bytes have paid is closed as soon as another waits.
#include <algorithm>

#include "host/network_state.h"
#include "system/log.h"
#include "system/system.h"

namespace {

// A debt counted past this is behind whatever came: the count stops here rather than overflow.
constexpr std::int64_t kOwedLimit = std::int64_t{1} << 62;

// The room a connection takes from the others: the bytes of its unfinished message, or all of the
// kept room while it reads on in it.
std::int64_t RoomHeld(const NetWorkRecord* record) {
  return NetWork().finishing == record ? kMaxNetWorkReceiveHeld : PartialMessageBytes(record);
}

bool IsBehind(const NetWorkRecord* record) {
  return record->owed > PartialMessageBytes(record) * kNetWorkHoldPerByte;
}

// The bytes still to come of the message a connection has begun: up to the end of its length
// while that is not whole.
std::int64_t BytesToFinish(const NetWorkRecord* record) {
  const std::int64_t end = record->wholeBytes + 4 + std::max(record->pendingLength, 0);
  return end - record->receive.held;
}

void LogClosedForOwing(const NetWorkRecord* record) {
  const int now = GetMillisecondCount();
  LogPrintf(
      "受信中のメッセージが%dミリ秒で%lld byteしか届かず、受信データを保持した分の%lld "
      "byteに満たなかったので、接続を閉じます",
      (now - record->messageSince) & 0x7FFFFFFF,
      static_cast<long long>(PartialMessageBytes(record)),
      static_cast<long long>((record->owed + kNetWorkHoldPerByte - 1) / kNetWorkHoldPerByte));
}

// While others wait, every connection that owes more than it has paid is closed: only closing it
// gives its room back, and it has had all the time its bytes paid for. One that only waits itself
// keeps its room, which it would need again at once. The first is logged on its own line, the rest
// counted in one, so that a crowd of stalled peers costs two lines, not one each.
void CloseConnectionsBehind() {
  NetWorkState& net = NetWork();
  if (net.waitingCount == 0) return;
  int closed = 0;
  for (ListNode* node = net.holdHead.next; node != &net.holdTail;) {
    auto* record = static_cast<NetWorkRecord*>(node->owner);
    node = node->next;  // the close unlinks the record's own node
    CountOwedUpToNow(record);
    if (!IsBehind(record) || net.waitingCount - record->receiveWaiting == 0) continue;
    if (closed++ == 0) LogClosedForOwing(record);
    DropNetWorkConnection(record);
  }
  if (closed > 1)
    LogPrintf("受信データを保持した分に満たない接続をほかに%d個閉じました", closed - 1);
}

// Nothing held is whole and the room is spent, so no take can make room: the first in line reads
// on in the kept room. One whose turn finds nothing in its socket (it may have joined the line on a
// receive that emptied it), or whose length is refused, gives the room to the next, so that the
// choice never asks a socket how much waits in it and costs each connection one turn.
void ChooseFinisher() {
  NetWorkState& net = NetWork();
  while (net.waitingCount > 0) {
    auto* record = static_cast<NetWorkRecord*>(net.waitHead.next->owner);
    StopWaitingForRoom(record);
    if (!CanReadNetWork(record)) continue;
    CountOwedUpToNow(record);
    net.finishing = record;
    HoldingChanged(record, false);
    const std::int64_t heldBefore = record->receive.held;
    RecvSocket(record->handle);
    if (net.finishing != record) return;  // its message is whole
    if (record->receive.held > heldBefore && !record->error) return;
    CountOwedUpToNow(record);
    net.finishing = nullptr;
    HoldingChanged(record, false);
  }
}

}  // namespace

bool MayReadNow(const NetWorkRecord* record) {
  const NetWorkState& net = NetWork();
  return net.waitingCount == 0 || net.finishing == record || net.serving == record;
}

std::int64_t TotalRoomFor(const NetWorkRecord* record) {
  const NetWorkState& net = NetWork();
  const std::int64_t reading = kReceiveTotalReading - net.receiveHeld;
  return net.finishing == record ? std::max(reading, BytesToFinish(record)) : reading;
}

void CountOwedUpToNow(NetWorkRecord* record) {
  if (!record->holding) return;
  const int now = GetMillisecondCount();
  // At its own cap, it is the program that holds the peer back, not the peer. In line it owes all
  // the same: the room it holds is kept from the others while it waits, and a holder could
  // otherwise stop owing by sending a byte while another waits.
  if (!record->receiveFull) {
    const std::int64_t elapsed = (now - record->owedAt) & 0x7FFFFFFF;
    record->owed = std::min(kOwedLimit, record->owed + RoomHeld(record) * elapsed);
  }
  record->owedAt = now;
}

void HoldingChanged(NetWorkRecord* record, bool newMessage) {
  NetWorkState& net = NetWork();
  const bool holds = PartialMessageBytes(record) > 0 || net.finishing == record;
  if (holds && (!record->holding || newMessage)) {
    if (!record->holding) {
      record->holding = 1;
      InsertListNodeAfter(net.holdTail.previous, &record->holdNode, 0, record);
    }
    record->owed = 0;
    record->owedAt = GetMillisecondCount();
    record->messageSince = record->owedAt;
  } else if (!holds && record->holding) {
    record->holding = 0;
    record->owed = 0;
    UnlinkListNode(&record->holdNode);
  }
}

void WaitForRoom(NetWorkRecord* record, bool totalSpent) {
  NetWorkState& net = NetWork();
  if (!record->receiveWaiting) {
    CountOwedUpToNow(record);
    record->receiveWaiting = 1;
    InsertListNodeAfter(net.waitTail.previous, &record->waitNode, 0, record);
    ++net.waitingCount;
  }
  if (totalSpent && !net.totalFullLogged) {
    net.totalFullLogged = 1;
    LogPrintf(
        "受信データの合計が上限(%d byte)に達したので、取り出されるまで全ての接続の受信を止めます",
        kMaxNetWorkReceiveTotal);
  }
}

void StopWaitingForRoom(NetWorkRecord* record) {
  if (!record->receiveWaiting) return;
  CountOwedUpToNow(record);
  record->receiveWaiting = 0;
  UnlinkListNode(&record->waitNode);
  --NetWork().waitingCount;
}

void ReleaseNetWorkRoom(NetWorkRecord* record) {
  NetWorkState& net = NetWork();
  StopWaitingForRoom(record);
  if (net.finishing == record) net.finishing = nullptr;
  if (net.serving == record) net.serving = nullptr;
  if (record->holding) {
    record->holding = 0;
    UnlinkListNode(&record->holdNode);
  }
}

// Reads the line in order once takes or closes have made room for a receive piece (so that every
// small take does not cost a read), each connection once a turn: one that fills the room again goes
// to the back. When nothing held is whole, no take can make room, so the first in line reads on in
// the kept room.
void ServeLine() {
  NetWorkState& net = NetWork();
  if (net.receiveGuard || net.waitingCount == 0) return;
  if (kReceiveTotalReading - net.receiveHeld >= kReceivePiece) {
    for (int turns = net.waitingCount;
         turns > 0 && net.waitingCount > 0 && net.receiveHeld < kReceiveTotalReading; --turns) {
      auto* record = static_cast<NetWorkRecord*>(net.waitHead.next->owner);
      StopWaitingForRoom(record);
      if (!CanReadNetWork(record)) continue;
      net.serving = record;
      RecvSocket(record->handle);
      net.serving = nullptr;
    }
  }
  if (net.waitingCount > 0 && net.wholeHeld == 0 && !net.finishing &&
      kReceiveTotalReading - net.receiveHeld < kReceivePiece)
    ChooseFinisher();
}

void ServeWaitingReceivers() {
  if (NetWork().receiveGuard) return;
  CloseConnectionsBehind();
  ServeLine();
}
