// hello.cpp: a window, a picture moved with the arrow keys, a sound on Space; Esc or closing the
// window ends it. It reads ship.png and beep.wav from the folder it is started in.
#include <cstdio>
#include <filesystem>

#include "engine.h"

// Says which file did not load and where it was looked for.
void ReportLoadFailure(const char* name) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::current_path(error) / name;
  if (std::filesystem::exists(path, error))
    std::fprintf(stderr, "hello: %s is damaged or of a kind the engine does not read\n",
                 path.c_str());
  else
    std::fprintf(stderr, "hello: %s is missing\n", path.c_str());
}

int main() {
  SetWindowTitle("hello");
  ChangeWindowMode(1);  // a window; 0 asks for the full screen
  // The start writes Log.txt here unless SetLogOutput(0) came first. The engine runs once on a
  // display: the window's class is its title, so an open window of that class is another copy's.
  if (InitializeEngine() == -1) {
    std::fputs(IsWindowClassOpen("hello") ? "hello: another copy is already running\n"
                                          : "hello: the engine did not start (Log.txt says why)\n",
               stderr);
    return 1;
  }
  SetDrawTarget(DrawTargetBackBuffer);   // draw out of sight; PresentFrame shows it
  int ship = LoadGraphFile("ship.png");  // BMP, PNG, JPEG, TGA or DDS
  if (ship == -1) ReportLoadFailure("ship.png");
  int beep = LoadSoundDataFile("beep.wav", 1, -1);  // WAV, MP3 or Ogg Vorbis
  if (beep == -1) ReportLoadFailure("beep.wav");
  if (ship == -1 || beep == -1) {
    ShutdownEngine();
    return 1;
  }
  int x = 304, y = 224;
  bool spaceWasDown = false;
  char keys[256];
  while (ProcessWindowMessages() == 0 && GetAllKeyStates(keys) == 0 && !keys[KeyEsc]) {
    x += 4 * (keys[KeyRight] - keys[KeyLeft]);
    y += 4 * (keys[KeyDown] - keys[KeyUp]);
    if (keys[KeySpace] && !spaceWasDown) PlaySoundData(beep, SoundPlayBack, 1);
    spaceWasDown = keys[KeySpace];
    ClearDrawTarget();
    DrawGraphAtPoint(x, y, ship, 1);  // 1: the picture's transparent parts stay so
    PresentFrame();
    PauseMilliseconds(16);  // about 60 frames a second
  }
  ShutdownEngine();
  return 0;
}
