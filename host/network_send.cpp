// Sending: the messages the program queues, each behind its 4-byte length, in a ring per
// connection, and what of them the socket takes whenever it has room.
#include "host/network_state.h"
#include "system/little_endian.h"
#include "system/log.h"

namespace {

// Sends what the send ring holds, in up to two pieces around its end, until the socket takes no
// more; 0, or -1 on a connection error. The ring holds the messages behind their lengths just as
// they go on the wire, so a length and its message leave in one send: sent apart, the message
// would wait behind the unacknowledged length for the peer's delayed acknowledgement.
int SendQueued(NetWorkRecord* record) {
  RingBuffer& ring = record->send;
  while (ring.held > 0) {
    const int piece = RingBufferContiguousHeld(&ring);
    const int sent = NetWork().ws2.send(record->socket, ring.data + ring.readPosition, piece, 0);
    if (sent < 0) return NetWorkWouldBlock() ? 0 : -1;
    RingBufferSkip(&ring, sent);
    if (sent < piece) return 0;
  }
  return 0;
}

}  // namespace

int SendSocket(EngineHandle handle) {
  NetWorkState& net = NetWork();
  if (!net.started) return -1;
  NetWorkRecord* record = FindConnectedNetWorkRecord(handle, "SendSocket");
  if (!record) return -1;
  if (net.sendGuard) return 0;
  net.sendGuard = 1;
  int result = SendQueued(record);
  net.sendGuard = 0;
  if (result != 0) {
    record->error = 1;
    LogNetWorkError("send に失敗しました");
  }
  return result;
}

int QueueNetWorkSend(EngineHandle handle, const void* data, int size) {
  if (!NetWork().started || size < 0 || (size > 0 && !data)) return -1;
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record || record->error) return -1;
  const std::int64_t adding = static_cast<std::int64_t>(size) + (record->framing ? 4 : 0);
  if (record->send.held + adding > kMaxNetWorkSendHeld) {
    LogPrintf("送信待ちのデータが上限(%d byte)を超えるので送信を拒否しました(%d byte)",
              kMaxNetWorkSendHeld, size);
    return -1;
  }
  if (record->framing) {
    if (size > kMaxNetWorkMessageSize) return -1;
    unsigned char header[4];
    WriteLittle32(header, static_cast<std::uint32_t>(size));
    if (RingBufferReserve(&record->send, static_cast<std::int64_t>(size) + 4) != 0) return -1;
    RingBufferWrite(&record->send, header, 4);
  }
  if (RingBufferWrite(&record->send, data, size) != 0) return -1;
  return SendSocket(handle);
}
