// hello.cpp: a window, a picture moved with the arrow keys, a sound on Space; Esc or closing the
// window ends it. It reads ship.png and beep.wav from the folder it is started in.
#include <cstdio>

#include "engine.h"

int main() {
  SetWindowTitle("hello");
  ChangeWindowMode(1);                     // a window; 0 asks for the full screen
  if (InitializeEngine() == -1) return 1;  // writes Log.txt here unless SetLogOutput(0) came first
  SetDrawTarget(DrawTargetBackBuffer);     // draw out of sight; PresentFrame shows it
  int ship = LoadGraphFile("ship.png");    // BMP, PNG, JPEG, TGA or DDS
  int beep = LoadSoundDataFile("beep.wav", 1, -1);  // WAV, MP3 or Ogg Vorbis
  if (ship == -1 || beep == -1) {
    ShutdownEngine();
    std::fputs("hello: ship.png or beep.wav is missing or damaged\n", stderr);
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
