// Network connections: the layer's state and its connection table, accepting and closing, the
// network window with its notifications and per-frame pump, the start and the shutdown. Winsock is
// reached through the entry points the start looked up in "ws2_32.dll".
#include <cstdarg>

#include "host/host.h"
#include "host/network_state.h"
#include "host/window_system.h"
#include "system/log.h"
#include "system/system.h"
#include "system/tracked_memory.h"

namespace {

constexpr long kConnectionEvents = FD_READ | FD_WRITE | FD_CLOSE;  // 35
// A flood of notifications must not keep the network pump.
constexpr int kPumpMessageLimit = 4096;
constexpr char kNetWorkWindowClass[] = "NetWorkWindow";

NetWorkState MakeNetWorkState() {
  NetWorkState state{};
  state.framingDefault = 1;
  state.kind = MakeEngineHandleKind(kNetworkHandle);
  state.lastAccepted = -1;
  state.spare = INVALID_SOCKET;
  return state;
}

NetWorkState net = MakeNetWorkState();

template <class Function>
bool LookUp(Function& function, const char* name) {
  function = reinterpret_cast<Function>(GetEngineModuleEntry("ws2_32.dll", name));
  return function != nullptr;
}

NetWorkRecord* FindRecordBySocket(SOCKET socket) {
  for (ListNode* node = net.head.next; node && node != &net.tail; node = node->next) {
    auto* record = static_cast<NetWorkRecord*>(node->owner);
    if (record->socket == socket) return record;
  }
  return nullptr;
}

// A slot for a new record, linked into the list; the handle is issued by the caller on success.
NetWorkRecord* NewRecord(int* slotOut) {
  int slot = FindFreeEngineHandleSlot(net.kind, net.table, false);
  if (slot < 0) return nullptr;
  auto* record =
      static_cast<NetWorkRecord*>(TrackedAllocZeroed(sizeof(NetWorkRecord), __FILE__, __LINE__));
  if (!record) return nullptr;
  record->pendingLength = -1;
  record->socket = INVALID_SOCKET;
  record->handle = -1;
  net.table[slot] = record;
  InsertListNodeAfter(&net.head, &record->node, slot, record);
  *slotOut = slot;
  return record;
}

void DeleteRecord(int slot) {
  NetWorkRecord* record = net.table[slot];
  ReleaseNetWorkReceive(record);
  if (record->acceptPaused) --net.pausedListeners;
  RingBufferFree(&record->send);
  UnlinkListNode(&record->node);
  net.table[slot] = nullptr;
  TrackedFree(record);
}

void OpenSpareSocket() {
  if (net.spare == INVALID_SOCKET)
    net.spare = net.ws2.socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
}

// An accept failed with a connection still waiting: most often no descriptor was left. With the
// spare's descriptor free, the failure is logged (the log opens its file for each line; said once
// until an accept succeeds again) and the connection is accepted and closed at once, so that the
// listener is told of the next one. If even that fails, the listener's notice waits for the next
// pump: asked again at once, it would fail at once, again and again.
void RecoverFromFailedAccept(SOCKET listening) {
  if (net.spare != INVALID_SOCKET) {
    net.ws2.closeSocket(net.spare);
    net.spare = INVALID_SOCKET;
  }
  if (!net.acceptFailing) {
    net.acceptFailing = 1;
    LogNetWorkError("acceptに失敗しました");
  }
  const SOCKET waiting = net.ws2.accept(listening, nullptr, nullptr);
  if (waiting != INVALID_SOCKET) {
    net.ws2.closeSocket(waiting);
  } else if (!NetWorkWouldBlock()) {
    NetWorkRecord* listener = FindRecordBySocket(listening);
    if (listener && !listener->acceptPaused) {
      listener->acceptPaused = 1;
      ++net.pausedListeners;
      net.ws2.asyncSelect(listening, net.window, kSocketMessage, 0);
    }
  }
  OpenSpareSocket();
}

// The waiting connection's socket, or INVALID_SOCKET (failures logged).
SOCKET AcceptWaitingConnection(SOCKET listening, winsock::sockaddr_in* peer) {
  int length = sizeof *peer;
  const SOCKET accepted =
      net.ws2.accept(listening, reinterpret_cast<winsock::sockaddr*>(peer), &length);
  if (accepted != INVALID_SOCKET) {
    net.acceptFailing = 0;
    return accepted;
  }
  if (!NetWorkWouldBlock()) RecoverFromFailedAccept(listening);
  return INVALID_SOCKET;
}

// A connection the layer cannot take is accepted and closed at once: left waiting, it would keep
// the listener's notice spent, and no later connection would be told of.
void RefuseWaitingConnection(SOCKET listening) {
  winsock::sockaddr_in peer{};
  const SOCKET refused = AcceptWaitingConnection(listening, &peer);
  if (refused != INVALID_SOCKET) net.ws2.closeSocket(refused);
}

// Listeners whose notice waited for this pump (no descriptor was left) are asked again, with a
// spare descriptor made anew when there was none.
void ResumePausedListeners() {
  if (net.pausedListeners == 0) return;
  OpenSpareSocket();
  for (ListNode* node = net.head.next; node && node != &net.tail; node = node->next) {
    auto* record = static_cast<NetWorkRecord*>(node->owner);
    if (!record->acceptPaused) continue;
    record->acceptPaused = 0;
    --net.pausedListeners;
    net.ws2.asyncSelect(record->socket, net.window, kSocketMessage, FD_ACCEPT);
  }
}

bool HasLostPeer(const NetWorkRecord* record) {
  if (record->error) return true;
  // A message cut short by the close can never be taken: only whole ones keep the connection.
  return !(record->state & kStateOpen) && record->wholeBytes == 0;
}

// Cancels the notifications of the connection's socket, closes it, and frees its record and its
// handle.
void DropConnection(NetWorkRecord* record, EngineHandle handle) {
  net.ws2.asyncSelect(record->socket, net.window, 0, 0);
  net.ws2.closeSocket(record->socket);
  DeleteRecord(GetEngineHandleSlot(handle));
  RetireEngineHandle(net.kind);
  --net.liveCount;
}

LRESULT CALLBACK NetWorkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSocketMessage) return HandleSocketMessage(wParam, lParam);
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

NetWorkState& NetWork() { return net; }

NetWorkRecord* FindNetWorkRecord(EngineHandle handle) {
  return FindEngineHandleRecord(handle, net.kind, net.table,
                                [](const NetWorkRecord& r) { return r.checkNumber; });
}

NetWorkRecord* FindConnectedNetWorkRecord(EngineHandle handle, const char* call) {
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record) return nullptr;
  if (record->error) {
    LogPrintf("このネットワークハンドルにはエラーが発生しています in %s", call);
    return nullptr;
  }
  if (!record->connected) {
    LogPrintf("有効なネットワークハンドルではありません in %s", call);
    return nullptr;
  }
  return record;
}

bool NetWorkWouldBlock() { return net.ws2.lastError() == WSAEWOULDBLOCK; }

int MillisecondsSince(int start) { return (GetMillisecondCount() - start) & 0x7FFFFFFF; }

void DropNetWorkConnection(NetWorkRecord* record) { DropConnection(record, record->handle); }

int LogNetWorkError(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  FormatTextList(text, sizeof text, format, arguments);
  va_end(arguments);
  LogPrintf("ネットワークログ。%s[%d]", text, net.ws2.lastError ? net.ws2.lastError() : 0);
  return -1;
}

int AcceptNetWork(UINT_PTR listeningSocket) {
  if (!net.started) return -1;
  if (FindFreeEngineHandleSlot(net.kind, net.table, false) < 0) {
    // A flood of connections would write a line for each.
    if (!net.tableFullLogged) {
      net.tableFullLogged = 1;
      LogWriteText("空きソケットデータがなかったので accept を拒否しました \n");
    }
    RefuseWaitingConnection(listeningSocket);
    return -1;
  }
  int slot = -1;
  NetWorkRecord* record = NewRecord(&slot);
  if (!record) {
    LogWriteText("ソケット用のメモリの確保に失敗しました\n");
    RefuseWaitingConnection(listeningSocket);
    return -1;
  }
  record->connected = 1;
  record->state = kStateOpen;
  record->framing = net.framingDefault;
  record->option = net.optionDefault;
  winsock::sockaddr_in peer{};
  record->socket = AcceptWaitingConnection(listeningSocket, &peer);
  if (record->socket == INVALID_SOCKET) {
    DeleteRecord(slot);
    return -1;
  }
  record->peerAddress = peer.sin_addr.S_un.S_addr;
  record->peerPort = net.ws2.ntohs(peer.sin_port);
  if (net.ws2.asyncSelect(record->socket, net.window, kSocketMessage, kConnectionEvents) != 0) {
    LogNetWorkError("WSAAsyncSelectのエラー in AcceptNetWork");
    net.ws2.closeSocket(record->socket);
    DeleteRecord(slot);
    return -1;
  }
  record->handle = IssueEngineHandle(net.kind, slot, &record->checkNumber);
  ++net.liveCount;
  net.lastAccepted = record->handle;
  net.tableFullLogged = 0;
  return 0;
}

int CloseNetWork(EngineHandle handle) {
  if (!net.started) return -1;
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record || record->udp) return -1;
  // What is still queued gets up to a second to leave.
  const int start = GetMillisecondCount();
  while (!record->error && record->connected && record->send.held > 0 &&
         MillisecondsSince(start) < 1000) {
    RecvSocket(handle);
    if (SendSocket(handle) != 0) break;
    if (record->send.held > 0) Sleep(1);
  }
  DropConnection(record, handle);
  return 0;
}

int CloseUdpNetWork(EngineHandle handle) {
  if (!net.started) return -1;
  NetWorkRecord* record = FindNetWorkRecord(handle);
  if (!record || !record->udp) return -1;
  DropConnection(record, handle);
  return 0;
}

LRESULT HandleSocketMessage(WPARAM wParam, LPARAM lParam) {
  if (!net.started) return 0;
  NetWorkRecord* record = FindRecordBySocket(static_cast<SOCKET>(wParam));
  if (!record) {
    LogWriteText("通信エラー No.1\n");
    return 0;
  }
  const WORD event = WSAGETSELECTEVENT(lParam);
  if (record->udp) {
    if (event == FD_READ) record->readable = 1;
    if (event == FD_WRITE) record->writable = 1;
    return 1;
  }
  switch (event) {
    case FD_READ: RecvSocket(record->handle); break;
    case FD_WRITE: SendSocket(record->handle); break;
    case FD_ACCEPT: AcceptNetWork(record->socket); break;
    case FD_CONNECT:
      if (WSAGETSELECTERROR(lParam) == 0) record->connected = 1;
      break;
    case FD_CLOSE:
      record->connected = 0;
      record->state &= ~kStateOpen;
      break;
    default: break;
  }
  return 1;
}

int PumpNetWorkMessages(int closeLost) {
  if (!net.started || !net.window) return 0;
  if (closeLost) {
    // The live connections are on the list; a frame does not look at all 8,192 slots.
    for (ListNode* node = net.head.next; node && node != &net.tail;) {
      auto* record = static_cast<NetWorkRecord*>(node->owner);
      node = node->next;  // closing unlinks the record's own node
      if (!HasLostPeer(record)) continue;
      if (record->udp)
        CloseUdpNetWork(record->handle);
      else
        CloseNetWork(record->handle);
    }
  }
  ResumePausedListeners();
  ServeWaitingReceivers();
  MSG message;
  for (int i = 0; i < kPumpMessageLimit && PeekMessageA(&message, net.window, 0, 0, PM_REMOVE); ++i)
    DispatchMessageA(&message);
  return 0;
}

int ShutdownNetWork() {
  if (!net.started) return 0;
  LogWriteText("ネットワーク関連の終了処理を行います \n");
  for (int slot = 0; slot < kSlotCount; ++slot) {
    NetWorkRecord* record = net.table[slot];
    if (!record) continue;
    if (record->udp)
      CloseUdpNetWork(record->handle);
    else
      CloseNetWork(record->handle);
  }
  if (net.window) {
    PostMessageA(net.window, WM_CLOSE, 0, 0);
    MSG message;
    while (IsWindow(net.window)) {
      if (PeekMessageA(&message, net.window, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
      else
        DestroyWindow(net.window);
    }
  }
  UnregisterClassA(kNetWorkWindowClass, GetEngineModuleInstance());
  if (net.spare != INVALID_SOCKET) net.ws2.closeSocket(net.spare);
  net.ws2.cleanup();
  const int nextCheck = net.kind.nextCheck;
  net = MakeNetWorkState();
  net.kind.nextCheck = nextCheck;
  LogWriteText("ネットワーク関連の終了処理は完了しました\n");
  return 0;
}

int StartNetWorkForTest(int framing) {
  if (net.started) return 0;
  Ws2Calls& ws2 = net.ws2;
  if (!LookUp(ws2.startup, "WSAStartup") || !LookUp(ws2.cleanup, "WSACleanup") ||
      !LookUp(ws2.lastError, "WSAGetLastError") || !LookUp(ws2.asyncSelect, "WSAAsyncSelect") ||
      !LookUp(ws2.closeSocket, "closesocket") || !LookUp(ws2.socket, "socket") ||
      !LookUp(ws2.bind, "bind") || !LookUp(ws2.listen, "listen") || !LookUp(ws2.accept, "accept") ||
      !LookUp(ws2.recv, "recv") || !LookUp(ws2.send, "send") || !LookUp(ws2.ntohs, "ntohs") ||
      !LookUp(ws2.htons, "htons"))
    return -1;
  WSADATA data;
  if (ws2.startup(0x0202, &data) != 0) return -1;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = NetWorkWindowProc;
  windowClass.hInstance = GetEngineModuleInstance();
  windowClass.lpszClassName = kNetWorkWindowClass;
  RegisterClassExA(&windowClass);
  net.window = CreateWindowExA(0, kNetWorkWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetEngineModuleInstance(), nullptr);
  if (!net.window) return -1;
  InitializeList(&net.head, &net.tail);
  InitializeList(&net.waitHead, &net.waitTail);
  InitializeList(&net.holdHead, &net.holdTail);
  OpenSpareSocket();
  net.framingDefault = framing ? 1 : 0;
  net.started = 1;
  return 0;
}

EngineHandle ListenNetWorkForTest(int* port) {
  if (!net.started) return -1;
  int slot = -1;
  NetWorkRecord* record = NewRecord(&slot);
  if (!record) return -1;
  record->socket = net.ws2.socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
  winsock::sockaddr_in address{};
  address.sin_family = winsock::AF_INET;
  address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
  int length = sizeof address;
  if (record->socket == INVALID_SOCKET ||
      net.ws2.bind(record->socket, reinterpret_cast<winsock::sockaddr*>(&address), length) != 0 ||
      net.ws2.listen(record->socket, winsock::SOMAXCONN) != 0 ||
      winsock::getsockname(record->socket, reinterpret_cast<winsock::sockaddr*>(&address),
                           &length) != 0 ||
      net.ws2.asyncSelect(record->socket, net.window, kSocketMessage, FD_ACCEPT) != 0) {
    LogNetWorkError("listen に失敗しました");
    if (record->socket != INVALID_SOCKET) net.ws2.closeSocket(record->socket);
    DeleteRecord(slot);
    return -1;
  }
  if (port) *port = net.ws2.ntohs(address.sin_port);
  record->connected = 1;
  record->state = kStateOpen;
  record->handle = IssueEngineHandle(net.kind, slot, &record->checkNumber);
  ++net.liveCount;
  return record->handle;
}

EngineHandle GetLastAcceptedNetWork() { return net.lastAccepted; }

int GetNetWorkLiveCount() { return net.liveCount; }
