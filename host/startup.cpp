// The engine's frame: InitializeEngine, ProcessWindowMessages and ShutdownEngine, the start-up
// sequence that starts every subsystem in a fixed order and the shutdown sequence that ends them,
// the fatal exit, the system layer's state blocks, and the platform modules looked up by name.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

#include "files/archive_file.h"
#include "files/color_format.h"
#include "files/file_table.h"
#include "graphics/graphics_inner.h"
#include "graphics/graphics_public.h"
#include "graphics/screen_log.h"
#include "graphics/screen_mode.h"
#include "host/host.h"
#include "host/input.h"
#include "host/network.h"
#include "host/system_state.h"
#include "host/text_input.h"
#include "host/window_system.h"
#include "media/movie.h"
#include "media/sound_system.h"
#include "platform/com/com.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "system/call_lock.h"
#include "system/host_call_table.h"
#include "system/log.h"
#include "system/random.h"
#include "system/system.h"
#include "system/system_info.h"
#include "system/text_helpers.h"
#include "system/tracked_memory.h"

namespace {

// Settings made before the start. EngineSettings hands them out by reference, and the host call
// table's lambdas read them each time they are called.
PreInitSettings preInitSettings;
// Run-time state. InitializeWindowSystem resets all of it at each start, and the start-up core
// sets running only once every subsystem is up.
SystemState systemState;
// The working directory taken at the start. It is the log directory when none was set, and the end
// changes back to it.
char initialDirectory[MAX_PATH];
// Set while the shutdown core runs, so that a fatal exit from inside it does not run it again.
bool shutdownCoreRunning = false;

// Each name's position is its slot in the module's entries array. GetEngineModuleEntry matches
// these names exactly and case-sensitively.
constexpr const char* kWs2Entries[] = {"WSAGetLastError",
                                       "WSAStartup",
                                       "WSACleanup",
                                       "WSAAsyncSelect",
                                       "gethostbyaddr",
                                       "gethostbyname",
                                       "gethostname",
                                       "ntohs",
                                       "htons",
                                       "connect",
                                       "socket",
                                       "send",
                                       "sendto",
                                       "recvfrom",
                                       "accept",
                                       "closesocket",
                                       "shutdown",
                                       "listen",
                                       "bind",
                                       "inet_addr",
                                       "recv",
                                       "ioctlsocket"};
constexpr const char* kImmEntries[] = {"ImmGetContext",
                                       "ImmReleaseContext",
                                       "ImmGetOpenStatus",
                                       "ImmGetConversionStatus",
                                       "ImmNotifyIME",
                                       "ImmSetOpenStatus",
                                       "ImmGetCandidateListA",
                                       "ImmGetCompositionStringA",
                                       "ImmSetCompositionStringA"};
constexpr const char* kWinmmEntries[] = {"timeSetEvent",  "timeKillEvent",  "timeBeginPeriod",
                                         "timeEndPeriod", "timeGetTime",    "timeGetDevCaps",
                                         "joyGetPosEx",   "joyGetDevCapsA", "mciSendCommandA"};
// The start reaches CoInitialize and the end reaches CoUninitialize by position (slots 3 and 5),
// so reordering this list changes which function those calls reach.
constexpr const char* kOle32Entries[] = {"CoCreateInstance",      "CoTaskMemAlloc",
                                         "CoTaskMemFree",         "CoInitialize",
                                         "CoFreeUnusedLibraries", "CoUninitialize"};
constexpr const char* kComctlEntries[] = {"InitCommonControls"};
// The single entries of the dwmapi and User32 lists are copied out of slot 0 into the settings
// during the start.
constexpr const char* kDwmEntries[] = {"DwmEnableComposition"};
constexpr const char* kUser32Entries[] = {"WINNLSEnableIME"};

// Room for the longest list of entry points.
constexpr std::size_t kMostModuleEntries =
    std::max({std::size(kWs2Entries), std::size(kImmEntries), std::size(kWinmmEntries),
              std::size(kOle32Entries), std::size(kComctlEntries), std::size(kDwmEntries),
              std::size(kUser32Entries)});

// A null handle means the module is not loaded. Each entries slot pairs with the entry name at the
// same index, and slots past the module's own list stay null.
struct EngineModule {
  const char* name;
  std::span<const char* const> entryNames;
  HMODULE handle;
  std::array<FARPROC, kMostModuleEntries> entries;
};

// The order must match the modules array below, and kModuleCount sizes it.
enum ModuleIndex { kWs2, kImm, kWinmm, kOle32, kComctl, kDwm, kUser32, kModuleCount };

EngineModule modules[kModuleCount] = {
    {"ws2_32.dll", kWs2Entries, nullptr, {}},      {"Imm32.dll", kImmEntries, nullptr, {}},
    {"winmm.dll", kWinmmEntries, nullptr, {}},     {"ole32.dll", kOle32Entries, nullptr, {}},
    {"comctl32.dll", kComctlEntries, nullptr, {}}, {"dwmapi.dll", kDwmEntries, nullptr, {}},
    {"User32.dll", kUser32Entries, nullptr, {}},
};

// A loaded module is left as it is. If LoadLibraryA fails, the handle stays null and
// GetEngineModuleEntry skips the module. An entry point the library lacks leaves a null in its
// slot.
void LoadEngineModule(EngineModule& module) {
  if (module.handle) return;
  module.handle = LoadLibraryA(module.name);
  if (!module.handle) return;
  for (std::size_t i = 0; i < module.entryNames.size(); ++i)
    module.entries[i] = GetProcAddress(module.handle, module.entryNames[i]);
}

// The entries are cleared as well as the handle, so no lookup can hand out a pointer into a
// library that has been freed.
void ReleaseEngineModule(EngineModule& module) {
  if (!module.handle) return;
  FreeLibrary(module.handle);
  module.handle = nullptr;
  module.entries.fill(nullptr);
}

// The start and the end reach input, sound, graphics, models, network and music only through these
// calls. GetEngineSubsystemCalls returns the live copy so callers can replace any of them, and
// ResetEngineSubsystemCalls puts these back.
const EngineSubsystemCalls kDefaultCalls = {
    InitializeInputDevices, ShutdownInputDevices, StartSoundSystem,   EndSoundSystem,
    StartGraphicsSystem,    EndGraphicsSystem,    StartModelSystem,   EndModelSystem,
    ShutdownNetWork,        ReleasePendingMusic,  InitializeKeyInput,
};
EngineSubsystemCalls calls = kDefaultCalls;

// Clears the initialising flag on every return of the start-up core.
struct InitialisingMark {
  // The flag is 1 from construction on, so it covers the whole start-up core, including its early
  // returns.
  InitialisingMark() { preInitSettings.initialising = 1; }
  ~InitialisingMark() { preInitSettings.initialising = 0; }
};

// A full-screen size that no display mode offers runs in a window.
void CheckFullScreenRequest() {
  // Only a full-screen request is checked. For example, 800x600 on a display that lists only
  // 640x480 and 1024x768 changes to window mode. A 320x240 request that is not listed stays full
  // screen when software rendering is off. The second test reads windowMode again, after
  // ChangeWindowMode may have run, and then emulates 320x240 on a 640x480 mode.
  if (preInitSettings.windowMode != 0) return;
  int width, height;
  GetScreenModeSize(&width, &height);
  bool found = false;
  int count = GetDisplayModeCount();
  for (int i = 0; i < count && !found; ++i) {
    int modeWidth = 0, modeHeight = 0, bits = 0;
    GetDisplayModeAt(i, &modeWidth, &modeHeight, &bits);
    found = modeWidth == width && modeHeight == height;
  }
  bool small = width == 320 && height == 240;
  if (!found && !(small && !GetSoftwareRenderingSetting())) ChangeWindowMode(1);
  if (small && preInitSettings.windowMode == 0) {
    SetScreen320x240Emulation(1);
    SetScreenModeSize(640, 480);
  }
}

// Only ASCII capitals are folded: adding 32 turns 'A'..'Z' into 'a'..'z'. The compare stops at the
// first difference or at a terminator the two strings share. Both pointers must be non-null.
bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Planes times bits per pixel of the whole screen, e.g. 1 plane times 32 bits gives 32.
int DesktopBits() {
  HDC screen = GetDC(nullptr);
  int bits = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  return bits;
}

// Packs 0x00RRGGBB, e.g. red 255, green 128, blue 0 gives 0xFF8000. With no background set the
// result is 0, the same value as black.
std::uint32_t WindowBackgroundColor() {
  if (!preInitSettings.backgroundSet) return 0;
  return (static_cast<std::uint32_t>(preInitSettings.backgroundRed & 0xFF) << 16) |
         (static_cast<std::uint32_t>(preInitSettings.backgroundGreen & 0xFF) << 8) |
         static_cast<std::uint32_t>(preInitSettings.backgroundBlue & 0xFF);
}

// Goes through the replaceable calls, so a replaced input subsystem is the one restarted. Always
// returns 0.
int RestartInputDevices() {
  calls.shutdownInputDevices();
  calls.initializeInputDevices();
  return 0;
}

// Graphics and media ask their questions of the host from the moment it is linked in: the settings
// made before the start must already reach them.
[[maybe_unused]] const bool hostCallTableFilled = [] {
  // The table is filled during static initialisation, before any start. Its lambdas capture
  // nothing and read the globals when called, so later changes to the settings reach them.
  hostCallTable = HostCallTable{
      IsEngineRunning,
      IsEngineInitialising,
      IsQuitRequested,
      IsWindowActive,
      IsWindowedMode,
      GetRunWhileInactive,
      [] { return preInitSettings.noGraphics; },
      GetEngineWindowHandle,
      GetWindowScaleFactors,
      GetDesktopSizeAndBits,
      WindowBackgroundColor,
      GetEngineModuleEntry,
      ApplyWindowStyle,
      EnableDesktopComposition,
      PumpWindowMessages,
      WaitWhileWindowInactive,
      RestartInputDevices,
      ShutdownEngineCore,
      [] { return static_cast<int>(systemState.windowDestroyed); },
      [] { return static_cast<int>(preInitSettings.layeredWindow); },
      PresentToLayeredWindow,
      GetClientScreenRect,
  };
  return true;
}();

// Ends every subsystem, whether the engine runs or its start failed part way.
int EndEngineSubsystems();

}  // namespace

// Both return the file's single objects, which live as long as the program.
PreInitSettings& EngineSettings() { return preInitSettings; }
SystemState& EngineState() { return systemState; }

EngineSubsystemCalls& GetEngineSubsystemCalls() { return calls; }
void ResetEngineSubsystemCalls() { calls = kDefaultCalls; }

// The result is null when either name is null, when the module is not loaded, when the entry is
// not in its list, or when GetProcAddress found nothing for it. Module names compare ignoring
// case, so "WS2_32.DLL" matches.
FARPROC GetEngineModuleEntry(const char* module, const char* entry) {
  if (!module || !entry) return nullptr;
  for (auto& m : modules) {
    if (!m.handle || !EqualIgnoringCase(m.name, module)) continue;
    for (std::size_t i = 0; i < m.entryNames.size(); ++i)
      if (std::strcmp(m.entryNames[i], entry) == 0) return m.entries[i];
  }
  return nullptr;
}

// The unlocked running test lets a repeat call return 0 at once. The core repeats the test under
// the lock.
int InitializeEngine() {
  if (systemState.running) return 0;
  AcquireEngineCallLock();
  int result = InitializeEngineCore();
  ReleaseEngineCallLock();
  return result;
}

// The call lock is closed after the end, once it has been released.
int ShutdownEngine() {
  if (!systemState.running) return 0;
  AcquireEngineCallLock();
  int result = ShutdownEngineCore();
  ReleaseEngineCallLock();
  CloseEngineCallLock();
  return result;
}

int ProcessWindowMessages() {
  AcquireEngineCallLock();
  int result = PumpWindowMessages();
  ReleaseEngineCallLock();
  return result;
}

// Returns 0 on success or when the engine already runs, and -1 on failure. The modules load first
// because the COM start calls ole32 through its entries slot. The log directory is settled before
// InitializeLogFile.
int InitializeEngineCore() {
  if (systemState.running) return 0;
  InitialisingMark mark;
  for (int index : {kWs2, kImm, kWinmm, kOle32, kComctl}) LoadEngineModule(modules[index]);
  CheckFullScreenRequest();

  BuildYuvToRgbTables();
  FlushArchiveCache();
  SelectFileFunctions(nullptr);
  fileFunctionTable.getDir(initialDirectory);
  if (GetLogDirectory()[0] == '\0') SetLogDirectory(initialDirectory);
  InitializeLogFile();

  // With a window, the start refuses a 24-bit desktop in window mode 1 and a 24-bit requested
  // screen depth. This happens before any subsystem has started.
  if (!preInitSettings.noWindow && ((DesktopBits() == 24 && preInitSettings.windowMode == 1) ||
                                    GetScreenColorBitDepth() == 24)) {
    LogWriteText("ＫＶライブラリは２４ビットカラーモードに対応していません\n");
    return -1;
  }
  SetTimerSourceFromFrequency();
  DetectSystemInformation();
  ResetStreamOps();
  LoadEngineModule(modules[kDwm]);
  LoadEngineModule(modules[kUser32]);
  preInitSettings.dwmEnableComposition = modules[kDwm].entries[0];
  preInitSettings.winnlsEnableIme = modules[kUser32].entries[0];
  SetGraphReloadCallback(nullptr);

  // comInitialised keeps COM from being started twice across starts. A failure is only logged, and
  // the start goes on without COM.
  if (!preInitSettings.comInitialised) {
    LogWriteText("ＣＯＭの初期化... ");
    // Slot 3 is CoInitialize in the ole32 list. A negative HRESULT means failure.
    auto coInitialize = reinterpret_cast<HRESULT (*)(LPVOID)>(modules[kOle32].entries[3]);
    if (!coInitialize || coInitialize(nullptr) < 0) {
      LogWriteText("ＣＯＭの初期化に失敗しました\n");
    } else {
      LogWriteText("成功しました\n");
      preInitSettings.comInitialised = 1;
    }
  }

  // A failed start ends what it started, as a normal end does: the sound output above all, whose
  // thread would otherwise run on into the program's exit.
  if (InitializeWindowSystem() == -1 ||
      (!preInitSettings.noInput && calls.initializeInputDevices() == -1)) {
    EndEngineSubsystems();
    return -1;
  }
  // The result of starting sound is not checked, unlike input and graphics.
  if (!preInitSettings.noSound) calls.startSoundSystem();
  if (!preInitSettings.noGraphics && calls.startGraphicsSystem() < 0) {
    EndEngineSubsystems();
    return -1;
  }
  calls.initializeKeyInput();
  // Running is set only here, once the window, input, sound and graphics are up.
  // ShutdownEngineCore tests it, which is why a failed start calls EndEngineSubsystems directly.
  systemState.running = 1;
  // Only a full-screen window that the engine created itself is forced to the foreground.
  if (preInitSettings.windowMode == 0 && !preInitSettings.userWindow)
    ForceWindowForeground(preInitSettings.mainWindow, 1);
  InitializeScreenLog();
  SetDrawTarget(-2);
  SetDrawTarget(-4);
  if (!preInitSettings.noGraphics) calls.startModelSystem();
  return 0;
}

// Resetting all of systemState clears quit, windowDestroyed, ending and running left over from an
// earlier run.
int InitializeWindowSystem() {
  systemState = SystemState{};
  if (HMODULE user32 = LoadLibraryA("user32")) {
    preInitSettings.updateLayeredWindow = GetProcAddress(user32, "UpdateLayeredWindow");
    FreeLibrary(user32);
  }
  // An empty class name takes the window title, or a fixed name when the title is empty too.
  if (preInitSettings.className[0] == '\0')
    std::strcpy(preInitSettings.className,
                preInitSettings.windowTitle[0] ? preInitSettings.windowTitle : "K640351V");
  systemState.instance = GetModuleHandleA(nullptr);
  systemState.mainThreadId = GetCurrentThreadId();
  ReportMemoryStatus();
  systemState.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  systemState.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  systemState.desktopBits = DesktopBits();
  GetScreenModeSize(&systemState.screenWidth, &systemState.screenHeight);
  ChooseTimerSource();
  SeedRandomGenerator(static_cast<std::uint32_t>(GetMillisecondCount()));
  // Passing 0 turns the screen saver off, and the change is broadcast to other windows.
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDWININICHANGE);
  // The code page kind comes from the OEM code page only when none has been set yet.
  if (GetCodePageKind() == 0) SetCodePageKindFromCodePage(GetOEMCP());
  // Without a window the start succeeds here, and no window is created.
  if (preInitSettings.noWindow) return 0;
  return CreateEngineWindow() == -1 ? -1 : 0;
}

int ShutdownEngineCore() {
  if (!systemState.running) return 0;
  return EndEngineSubsystems();
}

namespace {

// Subsystems end roughly in the reverse of their start order: network, music, models, graphics,
// input, sound, window, then COM. The flag makes a nested call, such as one from a fatal exit
// during the end, return 0 without running again.
int EndEngineSubsystems() {
  if (shutdownCoreRunning) return 0;
  shutdownCoreRunning = true;
  // Nothing here clears ending. The reset in InitializeWindowSystem clears it at the next start.
  systemState.ending = 1;
  ReleaseScreenLogFont();
  calls.shutdownNetWork();
  calls.releasePendingMusic();
  calls.endModelSystem();
  calls.endGraphicsSystem();
  calls.shutdownInputDevices();
  calls.endSoundSystem();
  DestroyEngineWindow();
  if (preInitSettings.comInitialised) {
    // Slot 5 is CoUninitialize. comInitialised is cleared even when that slot is null.
    if (auto coUninitialize = reinterpret_cast<void (*)()>(modules[kOle32].entries[5]))
      coUninitialize();
    LogWriteText("ＣＯＭを終了... 完了\n");
    preInitSettings.comInitialised = 0;
  }
  ShutdownStandardImageHandles();
  systemState.running = 0;
  if (!preInitSettings.noWindow) {
    // Bounded, as every wait of the end is: a window that will not go cannot hold the program.
    for (int pass = 0; pass < 1000 && !systemState.quit && !systemState.windowDestroyed; ++pass) {
      if (PumpWindowMessages() != 0) break;
      Sleep(1);
    }
  }
  UnregisterClassA(preInitSettings.className, systemState.instance);
  // DestroyWindow is retried up to 10 times, 100 ms apart, while a window of the class is still
  // the engine's own window.
  for (int tries = 0; tries < 10 && preInitSettings.mainWindow &&
                      FindWindowA(preInitSettings.className, nullptr) == preInitSettings.mainWindow;
       ++tries) {
    DestroyWindow(preInitSettings.mainWindow);
    Sleep(100);
  }
  // A window supplied by the user keeps its handle.
  if (!preInitSettings.userWindow) preInitSettings.mainWindow = nullptr;
  fileFunctionTable.changeDir(initialDirectory);
  FlushArchiveCache();
  DumpTrackedBlocks();
  // All seven modules are freed. The settings' copies of the dwmapi and User32 entries are cleared
  // next because they point into the freed libraries.
  for (int index : {kDwm, kUser32, kWs2, kImm, kWinmm, kOle32, kComctl})
    ReleaseEngineModule(modules[index]);
  preInitSettings.dwmEnableComposition = nullptr;
  preInitSettings.winnlsEnableIme = nullptr;
  // Cleared last, so the end of a later run can go ahead.
  shutdownCoreRunning = false;
  return 0;
}

}  // namespace
