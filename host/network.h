// Socket networking: connections are engine handles of type 6 whose bytes arrive through the
// network window's notifications into a ring per connection; with framing on, each message travels
// behind a 4-byte little-endian length. The program has no call that starts the layer, so every
// call returns at its first test; the start, listen, send-queue and take calls at the end exist
// for tests only.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"
#include "system/engine_handle.h"

// The largest message a peer may announce; a larger (or negative) length marks the connection as
// in error.
constexpr int kMaxNetWorkMessageSize = 64 * 1024 * 1024;
// What one connection may hold in each direction: room for one largest message with its length,
// so that any message a peer may send can still arrive whole and any the program may send can
// still be queued. A peer that keeps sending while the program takes nothing fills the receive
// ring to this and is then left unread until the program takes a message (TCP holds the peer
// back; RecvSocket refuses with -1 and the first time is logged). A send that would queue more
// than this for a peer that does not read is refused by QueueNetWorkSend (-1, logged).
constexpr int kMaxNetWorkReceiveHeld = kMaxNetWorkMessageSize + 4;
constexpr int kMaxNetWorkSendHeld = kMaxNetWorkMessageSize + 4;
// What all connections together may hold of received data that the program has not taken: room
// for three largest messages. Once they hold all of it but the room of one, no connection is read
// until takes or closes make room (TCP holds the peers back; the first time is logged), and those
// that found no room wait in line, read in turn. That last room is for the moment when nothing held
// is whole: the first in line then reads on in it to its message's end, so the program always has
// something to take.
constexpr int kMaxNetWorkReceiveTotal = 3 * kMaxNetWorkReceiveHeld;
// Holding room costs bytes: a connection holding part of a message owes a byte for every
// kNetWorkHoldPerByte milliseconds that it holds a byte of it (all of the last room while it reads
// on in it), counted over the whole time since the message's first byte, and has paid the bytes of
// the message that have come. One that owes more than it has paid is closed (logged) as soon as
// another connection waits for room, whether it was chosen to read on or not: a stalled, trickling
// or timed peer holds room only as long as its bytes pay for it.
constexpr int kNetWorkHoldPerByte = 20 * 1000;

int RecvSocket(EngineHandle handle);
int SendSocket(EngineHandle handle);
// The listening socket is the platform's socket number. A waiting connection that cannot be
// taken (the table is full, no memory, no descriptor left) is accepted and closed at once: left
// waiting, it would keep the listener from telling of any later one. A full table is logged once
// until a connection is taken again.
int AcceptNetWork(UINT_PTR listeningSocket);
int CloseNetWork(EngineHandle handle);
int CloseUdpNetWork(EngineHandle handle);
LRESULT HandleSocketMessage(WPARAM wParam, LPARAM lParam);
int PumpNetWorkMessages(int closeLost);
int ShutdownNetWork();
int LogNetWorkError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For tests: the layer's start (with the framing default), a listening connection on 127.0.0.1
// (its port through `port`), the last connection accepted, a message queued and sent, the next
// whole message taken out (its length; -1 when none is whole, -2 when `size` is too small), the
// count of live connections, and the received data all connections hold, not yet taken. A message
// taken lets connections that were left unread for want of room read again. The socket calls the
// receiving side has made (each receive and each look into a socket) show that its work follows the
// data that comes, not the connections that wait.
int StartNetWorkForTest(int framing);
EngineHandle ListenNetWorkForTest(int* port);
EngineHandle GetLastAcceptedNetWork();
int QueueNetWorkSend(EngineHandle handle, const void* data, int size);
int TakeNetWorkMessage(EngineHandle handle, void* buffer, int size);
int GetNetWorkLiveCount();
std::int64_t GetNetWorkReceiveHeld();
std::int64_t GetNetWorkReceiveSocketCalls();
