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
  // The connections together hold their total: the socket is left unread, in line for room.
  int receiveWaiting;
  ListNode waitNode;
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
  decltype(&ioctlsocket) ioctlSocket;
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
  // Its present window of the rate it must keep: when it began, in milliseconds, and the bytes
  // received since.
  int finishingSince;
  std::int64_t finishingReceived;
  // The last look for a connection to finish found none with anything waiting: none is looked
  // for again until a waiting connection is told of data.
  int nothingToChoose;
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

// Receiving (network_receive.cpp).
// Gives back what the connection holds of the received total, its place in line and its storage,
// before its record is freed.
void ReleaseNetWorkReceive(NetWorkRecord* record);
void ServeWaitingReceivers();
