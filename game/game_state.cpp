// The game's global blocks.
#include "game/game_state.h"

#include <cstdio>

#include "game/host_calls.h"
#include "game/keys.h"

// The three global blocks are defined here; `tables` and `game` are declared in game_state.h.
GameTables tables;
GameState game;
HostCalls hostCalls;

namespace {

// Filled only by ThrowLoadFailed. A static buffer starts zeroed, so it reads "" before any
// failure, and snprintf cuts a path longer than 63 characters.
char failedLoadPath[64];
bool failedLoadThroughEngine;

}  // namespace

// Assigning a value-initialised GameState gives every field its default member initialiser again
// (title scene, titleCursor 255, finalRank 10 and so on).
void ResetGameState() {
  game = GameState{};
  ClearKeyHoldCounters();
}

// The path is copied before the throw, so a caller's temporary path buffer may go out of scope
// during unwinding.
void ThrowLoadFailed(const char* path, bool throughEngine) {
  std::snprintf(failedLoadPath, sizeof failedLoadPath, "%s", path);
  failedLoadThroughEngine = throughEngine;
  throw LoadFailed;
}

const char* FailedLoadPath() { return failedLoadPath; }

bool FailedLoadWasThroughEngine() { return failedLoadThroughEngine; }
