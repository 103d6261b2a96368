// A program built on the engine through engine.h alone: it opens the window, loads a graph (the
// file named on the command line, or a small BMP it writes itself) and moves it with the arrow
// keys until the window is closed or Escape is pressed. "--sound=PATH" plays a sound file in a
// loop meanwhile. "--frames=N" (or MOVING_GRAPH_FRAMES=N) ends it after N frames, so it can run
// unattended under SDL's dummy drivers. "--help" prints the usage.
#include <unistd.h>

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

// The usage: asked for, on standard output with status 0; after a wrong argument, on standard
// error with status 2.
int Usage(bool asked) {
  std::fputs(
      "usage: moving_graph [GRAPH-FILE] [--sound=PATH] [--frames=N]\n"
      "Shows GRAPH-FILE (or a small picture of its own) in a window; the arrow keys move it,\n"
      "Esc or closing the window ends it.\n"
      "  --sound=PATH  plays the sound file PATH in a loop meanwhile\n"
      "  --frames=N    ends after N frames (as does MOVING_GRAPH_FRAMES=N)\n",
      asked ? stdout : stderr);
  return asked ? 0 : 2;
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
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Usage(true);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      if (!ReadFrameCount(argv[i] + 9, &frameLimit)) return Usage(false);
    } else if (std::strncmp(argv[i], "--sound=", 8) == 0 && argv[i][8]) {
      soundPath = argv[i] + 8;
    } else if (argv[i][0] == '-' || argv[i][0] == '\0' || !graphPath.empty()) {
      return Usage(false);  // an option it does not know, or a second graph
    } else {
      graphPath = argv[i];
    }
  }
  bool madeGraph = graphPath.empty();
  if (madeGraph) {
    // A name of this run's own: several copies may run at once.
    graphPath = (std::filesystem::temp_directory_path() /
                 ("moving_graph_sample_" + std::to_string(getpid()) + ".bmp"))
                    .string();
    if (!WriteSampleGraph(graphPath))
      return std::fprintf(stderr, "cannot write %s\n", graphPath.c_str()), 1;
  }

  SetWindowTitle("moving graph");
  ChangeWindowMode(1);
  SetLogOutput(0);
  if (InitializeEngine() == -1) return 1;
  SetDrawTarget(DrawTargetBackBuffer);  // draw out of sight; PresentFrame shows it
  int graph = LoadGraphFile(graphPath.c_str());
  if (madeGraph) std::filesystem::remove(graphPath);
  if (graph == -1) {
    ShutdownEngine();
    return std::fprintf(stderr, "cannot load %s\n", graphPath.c_str()), 1;
  }
  int sound = -1;
  if (!soundPath.empty()) {
    sound = LoadSoundDataFile(soundPath.c_str(), 1, -1);
    if (sound == -1) {
      ShutdownEngine();
      return std::fprintf(stderr, "cannot load %s\n", soundPath.c_str()), 1;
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
