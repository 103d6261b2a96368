// The play scene's frame and the stage lifecycle.
#include "game/play_scene.h"

#include "game/collisions.h"
#include "game/enemies.h"
#include "game/game_math.h"
#include "game/game_state.h"
#include "game/keys.h"
#include "game/player.h"
#include "game/replay.h"
#include "game/scoring.h"
#include "game/sound.h"
#include "game/stage_map.h"
#include "game/stage_objects.h"

// titleCursor 255 matches its starting value in GameState, so the title opens as it does at
// program start.
void ReturnToTitle() {
  StopMusic();
  game.sceneNumber = SceneTitle;
  game.stateTimer = 0;
  game.titleCursor = 255;
}

namespace {

// Used at a new game and after each miss: hover and hp go to the player type's maxima, and power
// and barrier to 0.
void FillPlayerGauges() {
  game.player.hover = tables.player.hoverMax;
  game.player.hp = tables.player.maxHp;
  game.player.power = 0;
  game.player.barrier = 0;
}

// Lives, score and gauges carry over. Each streak counter gains one (a uint8, so 255 wraps to 0)
// and is copied to streakCopy for a miss to restore. restartRow 10 is replaced from the map
// header, because restartColumn 0 makes StreamMapColumns(0, ...) read it.
void AdvanceToNextStage() {
  StartMusicFromTop();
  ++game.stage;
  game.playState = PlayRunning;
  for (std::uint8_t& counter : game.streaks) ++counter;
  game.streakCopy = game.streaks;
  game.restartColumn = 0;
  game.restartRow = 10;
  game.stageFrame = 0;
  ResetStageRun();
  StartReplayRecording();
}

// Each remaining life adds 1,000,000 through WrapAdd, except at game over (255): 2 lives add
// 2,000,000.
void EndGame() {
  if (game.lives != kGameOverLives) game.score = WrapAdd(game.score, game.lives * 1000000);
  game.sceneNumber = SceneFinalResults;
  RecordFinalScore();
  PlayEffect(EffectConfirm);
}

}  // namespace

// A new game at `stage`: three lives, score 0 and every streak at 1. The hit box is copied from
// the player type here, since ResetStageRun does not set it.
void StartStage(int stage) {
  StartMusicFromTop();
  game.playState = PlayRunning;
  const PlayerType& type = tables.player;
  game.player.body.left = type.box.left;
  game.player.body.right = type.box.right;
  game.player.body.top = type.box.top;
  game.player.body.bottom = type.box.bottom;
  game.streaks.fill(1);
  game.streakCopy.fill(1);
  game.stage = static_cast<std::uint8_t>(stage);
  game.sceneNumber = ScenePlay;
  game.score = 0;
  game.lives = 3;
  game.stageFrame = 0;
  game.restartColumn = 0;
  game.restartRow = 10;
  FillPlayerGauges();
  ResetStageRun();
  StartReplayRecording();
}

// The enemy angles and the jump state are reset too, so that a stage attempt depends only on
// its start state and its control bytes, whatever ran before it.
void ResetStageRun() {
  game.bossCounter = -1;
  game.stageScore = 0;
  ClearStageObjects();
  // Columns are 32 pixels wide, so restart column 5 puts the screen's left edge at 160.
  game.scrollPosition = game.restartColumn * 32;
  PlayerRecord& player = game.player;
  // 512 is 32 pixels in 1/16 units. The y value is the centre of restartRow: row 10 gives
  // 10*512+256 = 5376, that is 336 pixels.
  player.body.x = 512;
  player.body.y = Wrap16(game.restartRow * 512 + 256);
  player.body.vy = 0;
  player.blink = 0;
  player.animation = 0;
  // State 2 (in the air) lets the player fall onto whatever lies below the restart point.
  player.jumpState = 2;
  for (GameBody& shot : game.shots) FreeShot(shot);
  for (GameBody& bullet : game.bullets) FreeShot(bullet);
  for (EnemyRecord& enemy : game.enemies) {
    ClearEnemy(enemy);
    enemy.angle = 0.0;
  }
  // Reads the header, then columns 0 to restartColumn+20. Blocks already left of the screen free
  // themselves, and enemies and items before the scroll column are skipped.
  StreamMapColumns(0, game.restartColumn + 21);
}

// Input comes first: the live control byte in scene 1, the replay's byte in any other scene.
void PlaySceneUpdate() {
  if (game.sceneNumber == ScenePlay)
    SampleControlByte();
  else
    ReadReplayControlByte();
  UpdatePlayWorld();
}

void UpdatePlayWorld() {
  // At a stage end the world keeps moving, except after a game over. Collisions and the miss or
  // goal check run only while running, so a paused or missed state leaves everything in place.
  if (game.playState == PlayRunning ||
      (game.playState == PlayStageEnd && game.lives != kGameOverLives)) {
    UpdatePlayer();
    UpdateEnemies();
    UpdateShots();
    AdvanceScroll();
    UpdateSteps();
    UpdateItems();
    UpdatePopups();
  }
  if (game.playState == PlayRunning) {
    ResolveCollisions();
    CheckMissAndGoal();
  }
}

void PlaySceneStates() {
  switch (game.playState) {
    case PlayRunning:
      // Pausing needs arcadeMode 1, which GameConfig marks as arcade mode off.
      if (KeyPressed(KeySpace) && game.config.arcadeMode == 1) {
        StopMusic();
        game.playState = PlayPaused;
      }
      break;
    case PlayPaused:
      if (KeyPressed(KeySpace)) {
        ResumeMusic();
        game.playState = PlayRunning;
      }
      break;
    case PlayMissed:
      // On the 20th missed frame the attempt restarts from the restart point with full gauges and
      // the streaks saved at the stage start.
      if (++game.stateTimer == 20) {
        StartMusicFromTop();
        FillPlayerGauges();
        game.playState = PlayRunning;
        game.streaks = game.streakCopy;
        ResetStageRun();
      }
      break;
    case PlayStageEnd:
      ++game.stateTimer;
      // Only live play reads Space here. A replay goes back to the title by itself once the timer
      // reaches 100.
      if (game.sceneNumber == ScenePlay && KeyPressed(KeySpace)) {
        // A next stage exists while stage + 1 < 16. The last stage or a game over ends the game.
        if (game.stage + 1 < kStageCount && game.lives != kGameOverLives)
          AdvanceToNextStage();
        else
          EndGame();
      }
      if (game.sceneNumber == SceneReplay && game.stateTimer >= 100) ReturnToTitle();
      break;
    default: break;
  }
}

void PlaySceneLeave() {
  if (game.sceneNumber == SceneReplay && AnyKeyPressed()) ReturnToTitle();
  if (KeyPressed(KeyEsc)) {
    // Once the stage has ended its recording was committed (or kept by a save that failed).
    if (game.sceneNumber == ScenePlay && game.playState != PlayStageEnd) DiscardStageRecording();
    ReturnToTitle();
  }
}

// States run after the world step, so a PlayStageEnd set this frame is already seen by the Esc
// check in PlaySceneLeave.
void RunPlaySceneFrame() {
  PlaySceneUpdate();
  PlaySceneStates();
  PlaySceneLeave();
}
