// A program built on the engine through engine.h alone: it opens the window, loads a graph (the
// file named on the command line, or a small BMP it writes itself) and moves it with the arrow
// keys until the window is closed or Escape is pressed. "--sound=PATH" plays a sound file in a
// loop meanwhile. "--frames=N" (or MOVING_GRAPH_FRAMES=N) ends it after N frames, so it can run
// unattended under SDL's dummy drivers. "--help" prints the usage. A file it cannot load, and an
// engine that does not start, are named on standard error with the reason.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine.h"

namespace {

void PutLittleEndian(std::FILE* file, unsigned value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc((value >> (8 * i)) & 0xFF, file);
}

// A 32x32 24-bit BMP: a yellow disc on blue. Returns false when the file cannot be written.
bool WriteSampleGraph(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  constexpr int Size = 32, RowBytes = Size * 3, PixelBytes = RowBytes * Size;
  std::fputs("BM", file);
  PutLittleEndian(file, 54 + PixelBytes, 4);
  PutLittleEndian(file, 0, 4);
  PutLittleEndian(file, 54, 4);
  for (unsigned field : {40u, unsigned(Size), unsigned(Size), 1u, 24u, 0u, unsigned(PixelBytes)})
    PutLittleEndian(file, field, field == 1u || field == 24u ? 2 : 4);
  for (int i = 0; i < 4; ++i) PutLittleEndian(file, 0, 4);
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      int dx = 2 * x - Size + 1, dy = 2 * y - Size + 1;
      bool inside = dx * dx + dy * dy < Size * Size;
      std::fputc(inside ? 0x20 : 0xC0, file);  // blue, green, red
      std::fputc(inside ? 0xE0 : 0x40, file);
      std::fputc(inside ? 0xF0 : 0x20, file);
    }
  return std::fclose(file) == 0;
}

constexpr char kTitle[] = "moving graph";

constexpr const char* kUsage =
    "usage: moving_graph [GRAPH-FILE] [--sound=PATH] [--frames=N]\n"
    "Shows GRAPH-FILE (or a small picture of its own) in a window; the arrow keys move it,\n"
    "Esc or closing the window ends it.\n"
    "  --sound=PATH  plays the sound file PATH in a loop meanwhile\n"
    "  --frames=N    ends after N frames (as does MOVING_GRAPH_FRAMES=N)\n";

// The usage asked for, on standard output with status 0.
int Usage() {
  std::fputs(kUsage, stdout);
  return 0;
}

// After a wrong argument: what was wrong, then the usage, on standard error with status 2.
int WrongUsage(const std::string& fault) {
  std::fprintf(stderr, "moving_graph: %s\n%s", fault.c_str(), kUsage);
  return 2;
}

// Names a file the engine did not load and why: the system's reason when the file cannot be
// opened for reading, else that it holds no `kind` the engine reads. Status 1.
int ReportLoadFailure(const std::string& path, const char* kind) {
  std::string why = std::string("it is damaged, or not ") + kind + " the engine reads";
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    why = std::strerror(EISDIR);
  } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    why = std::strerror(errno);
  }
  std::fprintf(stderr, "moving_graph: cannot load %s: %s\n", path.c_str(), why.c_str());
  return 1;
}

// The engine runs once on a display: a window of its class (its title) is another copy's.
int ReportStartFailure() {
  const char* why = "";
  if (IsWindowClassOpen(kTitle))
    why = ": another copy is already running";
  else if (!IsDisplayPresent())
    why = ": there is no display to open a window on";
  std::fprintf(stderr, "moving_graph: the engine did not start%s\n", why);
  return 1;
}

// A count of frames: digits only, no more than an int holds.
bool ReadFrameCount(const char* text, int* count) {
  const std::size_t digits = std::strspn(text, "0123456789");
  if (digits == 0 || digits != std::strlen(text) || digits > 9) return false;
  *count = std::atoi(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string graphPath, soundPath;
  int frameLimit = 0;
  if (const char* frames = std::getenv("MOVING_GRAPH_FRAMES")) frameLimit = std::atoi(frames);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Usage();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--frames=", 0) == 0) {
      if (!ReadFrameCount(argv[i] + 9, &frameLimit))
        return WrongUsage("--frames= takes a count of frames, in digits");
    } else if (argument.rfind("--sound=", 0) == 0) {
      soundPath = argument.substr(8);
      if (soundPath.empty()) return WrongUsage("--sound= names no sound file");
    } else if (argument.empty()) {
      return WrongUsage("an empty argument names no file");
    } else if (argument[0] == '-') {
      return WrongUsage("unknown option " + argument);
    } else if (!graphPath.empty()) {
      return WrongUsage("one graph file at most: " + argument + " is a second");
    } else {
      graphPath = argument;
    }
  }

  SetWindowTitle(kTitle);
  ChangeWindowMode(1);
  SetLogOutput(0);
  if (InitializeEngine() == -1) return ReportStartFailure();
  SetDrawTarget(DrawTargetBackBuffer);  // draw out of sight; PresentFrame shows it
  const bool madeGraph = graphPath.empty();
  if (madeGraph) {
    // A name of this run's own, written once the engine runs and removed once loaded: several
    // copies may run at once.
    std::error_code noFolder;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(noFolder);
    graphPath = (folder / ("moving_graph_sample_" + std::to_string(getpid()) + ".bmp")).string();
    if (noFolder || !WriteSampleGraph(graphPath)) {
      const std::string why = noFolder ? noFolder.message() : std::strerror(errno);
      std::error_code ignored;
      if (!noFolder) std::filesystem::remove(graphPath, ignored);
      ShutdownEngine();
      std::fprintf(stderr, "moving_graph: cannot write its picture %s: %s\n", graphPath.c_str(),
                   why.c_str());
      return 1;
    }
  }
  int graph = LoadGraphFile(graphPath.c_str());
  if (madeGraph) {
    std::error_code ignored;
    std::filesystem::remove(graphPath, ignored);
  }
  if (graph == -1) {
    ShutdownEngine();
    return ReportLoadFailure(graphPath, "a picture or movie");
  }
  int sound = -1;
  if (!soundPath.empty()) {
    sound = LoadSoundDataFile(soundPath.c_str(), 1, -1);
    if (sound == -1) {
      DeleteGraphHandle(graph);
      ShutdownEngine();
      return ReportLoadFailure(soundPath, "a sound");
    }
    PlaySoundData(sound, SoundPlayLoop, 1);
  }

  int x = 304, y = 224;
  char keys[256] = {};
  for (int frame = 0; frameLimit <= 0 || frame < frameLimit; ++frame) {
    if (ProcessWindowMessages() == -1) break;
    if (GetAllKeyStates(keys) == -1 || keys[KeyEsc]) break;
    x += 4 * (keys[KeyRight] - keys[KeyLeft]);
    y += 4 * (keys[KeyDown] - keys[KeyUp]);
    ClearDrawTarget();
    DrawGraphAtPoint(x, y, graph, 1);
    PresentFrame();
    PauseMilliseconds(16);
  }
  if (sound != -1) StopSoundData(sound);
  DeleteGraphHandle(graph);
  ShutdownEngine();
  return 0;
}
