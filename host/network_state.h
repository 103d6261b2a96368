// The network layer's state, shared by its sources: the connection table and each connection's
// record, the Winsock entry points the start looked up, the received data all connections hold
// with the line of those waiting for room, and the calls one source of the layer makes of another.
// The rest of the engine sees network.h only.
#pragma once

#include <cstdint>

#include "host/network.h"
#include "platform/winsock/winsock.h"
#include "system/ring_buffer.h"
#include "system/text_helpers.h"

constexpr UINT kSocketMessage = 0x505;
// What the connections together read before they wait; the rest of their total is kept for one
// connection to finish its message when nothing held is whole.
constexpr int kReceiveTotalReading = kMaxNetWorkReceiveTotal - kMaxNetWorkReceiveHeld;
// The room a receive asks the socket to fill at least; the ring grows by this or more, and the line
// is read once there is this much room.
constexpr int kReceivePiece = 64 * 1024;
static_assert(kReceiveTotalReading >= kReceivePiece);
constexpr int kSlotCount = 8192;
constexpr int kStateOpen = 1;  // cleared when the peer closes

struct NetWorkRecord {
  int udp;
  int connected;
  int error;
  int state;
  int framing;
  int option;
  int checkNumber;
  SOCKET socket;
  // Receiving: the ring holds each message behind its length; `wholeBytes` counts the bytes of
  // the whole messages at its front, and the length of the message after them, once it has come
  // (or been peeked at in the socket), is `pendingLength` (-1 until then).
  int pendingLength;
  RingBuffer receive;
  std::int64_t wholeBytes;
  int receiveFull;        // the ring holds the cap: the socket is left unread until a take
  int receiveFullLogged;  // said once per connection
  // The connections together hold their total, or others wait before it: the socket is left
  // unread, in line for room.
  int receiveWaiting;
  ListNode waitNode;
  // Holding part of a message (or reading on in the last room): on the holders' list, owing
  // `owed` byte-milliseconds, counted up to `owedAt`, for the message whose first byte came at
  // `messageSince`.
  int holding;
  ListNode holdNode;
  std::int64_t owed;
  int owedAt;
  int messageSince;
  int acceptPaused;  // a listener whose notice waits for the next pump (no descriptor left)
  // Sending: the ring holds each message behind its length, as it goes on the wire.
  RingBuffer send;
  std::uint32_t peerAddress;
  int peerPort;
  int readable;
  int writable;
  EngineHandle handle;
  ListNode node;
};

struct Ws2Calls {
  decltype(&WSAStartup) startup;
  decltype(&WSACleanup) cleanup;
  decltype(&WSAGetLastError) lastError;
  decltype(&WSAAsyncSelect) asyncSelect;
  decltype(&closesocket) closeSocket;
  decltype(&winsock::socket) socket;
  decltype(&winsock::bind) bind;
  decltype(&winsock::listen) listen;
  decltype(&winsock::accept) accept;
  decltype(&winsock::recv) recv;
  decltype(&winsock::send) send;
  decltype(&winsock::ntohs) ntohs;
  decltype(&winsock::htons) htons;
};

struct NetWorkState {
  int started;
  HWND window;
  int liveCount;
  int framingDefault;
  int optionDefault;
  int receiveGuard;
  int sendGuard;
  EngineHandleKind kind;
  NetWorkRecord* table[kSlotCount];
  ListNode head;
  ListNode tail;
  Ws2Calls ws2;
  EngineHandle lastAccepted;
  // Received data not yet taken, of all connections, and the part of it in whole messages.
  std::int64_t receiveHeld;
  std::int64_t wholeHeld;
  // The connections waiting for room in the total, in the order they began to wait.
  ListNode waitHead;
  ListNode waitTail;
  int waitingCount;
  NetWorkRecord* finishing;  // reading on to its message's end in the kept room
  NetWorkRecord* serving;    // reading in its turn from the line
  // The connections holding part of a message, which owe for the room it takes.
  ListNode holdHead;
  ListNode holdTail;
  std::int64_t socketCalls;  // the receiving side's, for tests
  int totalFullLogged;
  // A socket held only to be closed when the process runs out of descriptors: its descriptor then
  // takes a waiting connection that is closed at once, and lets the log line be written.
  SOCKET spare;
  int acceptFailing;    // said once until an accept succeeds again
  int tableFullLogged;  // said once until a connection is taken again
  int pausedListeners;
};

NetWorkState& NetWork();

// Connections (network_connections.cpp).
NetWorkRecord* FindNetWorkRecord(EngineHandle handle);
// The record of a handle that a receive or a send may use, or null: none for the handle, or one in
// error or not connected (logged, naming the call).
NetWorkRecord* FindConnectedNetWorkRecord(EngineHandle handle, const char* call);
// The last call's error was only that the socket had nothing to give or no room to take.
bool NetWorkWouldBlock();
// The milliseconds since `start`, a millisecond count, across the count's wrap.
int MillisecondsSince(int start);
// Closes the connection at once, its queued sends dropped: for a peer the layer gives up on.
void DropNetWorkConnection(NetWorkRecord* record);

// A connection whose record a receive may use: connected and not in error.
inline bool CanReadNetWork(const NetWorkRecord* record) {
  return record->connected && !record->error;
}
// The bytes held of the message a connection has begun and not finished.
inline std::int64_t PartialMessageBytes(const NetWorkRecord* record) {
  return record->receive.held - record->wholeBytes;
}

// Receiving (network_receive.cpp).
// Gives back what the connection holds of the received total, its place in line and its storage,
// before its record is freed.
void ReleaseNetWorkReceive(NetWorkRecord* record);

// Sharing the room (network_room.cpp).
// Whether the connection may read now: none waits in line, or it is the one reading on in the kept
// room or the one whose turn it is.
bool MayReadNow(const NetWorkRecord* record);
// The room the connections' total leaves this one: what is left of the reading part, or, for the
// connection reading on in the kept room, the bytes up to its message's end.
std::int64_t TotalRoomFor(const NetWorkRecord* record);
// What the connection owes, brought up to now: called before anything changes what it holds, its
// place in line or its cap.
void CountOwedUpToNow(NetWorkRecord* record);
// After what it holds changed: on or off the holders' list; a message begun anew owes afresh.
void HoldingChanged(NetWorkRecord* record, bool newMessage);
// The connection is left unread (TCP holds its peer back) and waits at the back of the line; with
// `totalSpent`, because the total is (the first time is logged).
void WaitForRoom(NetWorkRecord* record, bool totalSpent);
void StopWaitingForRoom(NetWorkRecord* record);
// Takes the connection out of the line, the kept room and the holders' list.
void ReleaseNetWorkRoom(NetWorkRecord* record);
// Reads the line as far as there is room, or lets its first read on in the kept room.
void ServeLine();
// Once a pump: closes the connections behind on what they owe for their room while others wait,
// then serves the line.
void ServeWaitingReceivers();
