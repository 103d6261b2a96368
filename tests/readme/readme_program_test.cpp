// The program README.md shows an engine user, run as a reader runs it: on an X server of its own
// with real key presses (its window, the picture the arrow keys move, the sound Space plays, the
// end on Esc), headless for the log lines README.md quotes, and in folders without its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/media/sound_fixtures.h"
#include "tests/temp_folder.h"
#include "tests/xvfb_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShipSize = 32;
constexpr std::uint8_t kShipColour[3] = {240, 224, 32};

// ship.png: a yellow disc, transparent around it.
bool WriteShip(const fs::path& path) {
  std::vector<std::uint8_t> pixels(kShipSize * kShipSize * 4, 0);
  for (int y = 0; y < kShipSize; ++y)
    for (int x = 0; x < kShipSize; ++x) {
      const int dx = 2 * x - kShipSize + 1, dy = 2 * y - kShipSize + 1;
      if (dx * dx + dy * dy >= kShipSize * kShipSize) continue;
      std::uint8_t* pixel = &pixels[(y * kShipSize + x) * 4];
      std::memcpy(pixel, kShipColour, 3);
      pixel[3] = 255;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kShipSize;
  image.height = kShipSize;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// beep.wav: a quarter of a second of a 441 Hz square wave, 16-bit mono at 22,050 Hz.
bool WriteBeep(const fs::path& path) {
  constexpr std::uint32_t kRate = 22050;
  std::vector<std::int16_t> samples(kRate / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 25) % 2 ? 8000 : -8000;
  const std::vector<std::uint8_t> bytes =
      sound_fixtures::Wave({.channels = 1, .rate = kRate, .average = kRate * 2, .block = 2},
                           sound_fixtures::Bytes(samples));
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The program README.md shows, started in `folder` with `variables` added to the environment and
// its standard error in folder/stderr.txt; killed when the test ends if it still runs.
class ReadmeProgram {
 public:
  ReadmeProgram(const fs::path& folder,
                const std::vector<std::pair<std::string, std::string>>& variables)
      : folder_(folder) {
    pid_ = fork();
    if (pid_ == 0) {
      const int error = open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error < 0 || dup2(error, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
      for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
      execl(README_PROGRAM, "hello", nullptr);
      _exit(127);
    }
  }
  ~ReadmeProgram() {
    if (pid_ > 0 && !ended_) xvfb::KillChild(pid_);
  }
  ReadmeProgram(const ReadmeProgram&) = delete;
  ReadmeProgram& operator=(const ReadmeProgram&) = delete;

  bool Started() const { return pid_ > 0; }

  // True once the program has ended; polls for up to `tenths` tenths of a second.
  bool WaitForEnd(int tenths) {
    ended_ = ended_ || xvfb::WaitForChild(pid_, tenths, &status_);
    return ended_;
  }

  // True once SDL's SIGTERM handler is in place (a SIGTERM then closes the window as a user
  // does; before, it ends the program at once); polls for up to `tenths` tenths of a second.
  bool WaitForTerminationHandler(int tenths) {
    const std::string statusFile = "/proc/" + std::to_string(pid_) + "/status";
    for (int i = 0; i <= tenths && !WaitForEnd(0); ++i) {
      std::ifstream file(statusFile);
      std::string line;
      while (std::getline(file, line))
        if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> 14) & 1)
          return true;
      usleep(100000);
    }
    return false;
  }

  void Terminate() const { kill(pid_, SIGTERM); }
  bool ExitedWith(int code) const {
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
  }
  std::string Stderr() const { return ReadWhole(folder_ / "stderr.txt"); }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Where the ship shows on the X server's screen: how many of its pixels, and the leftmost one.
struct ShipOnScreen {
  int pixels = 0;
  int left = INT_MAX;
};

ShipOnScreen FindShip(const std::string& display) {
  constexpr int kScreenWidth = 1024;
  const std::vector<std::uint8_t> rgb = xvfb::ScreenshotRoot(display);
  ShipOnScreen ship;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bool match = true;
    for (int c = 0; c < 3; ++c) match = match && std::abs(rgb[i + c] - kShipColour[c]) <= 4;
    if (!match) continue;
    ++ship.pixels;
    ship.left = std::min(ship.left, static_cast<int>(i / 3 % kScreenWidth));
  }
  return ship;
}

// The ship drawn whole, once: a disc of 32 pixels across holds about 800.
bool ShipShownOnce(const ShipOnScreen& ship) { return ship.pixels >= 600 && ship.pixels <= 1000; }

// The 16-bit samples SDL's disk driver has written past `*offset` (a byte count), which moves on
// past them: the file grows by 176 KB a second, so each look reads only what is new.
std::vector<std::int16_t> SamplesWrittenSince(const fs::path& path, std::size_t* offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(*offset));
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  *offset += samples.size() * 2;
  return samples;
}

bool AllSilent(const std::vector<std::int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

class ReadmeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteShip(folder_.path() / "ship.png"));
    ASSERT_TRUE(WriteBeep(folder_.path() / "beep.wav"));
  }
  TempFolder folder_{"readme-program"};
};

TEST_F(ReadmeProgramTest, OpensItsWindowMovesTheShipBeepsOnSpaceAndEndsOnEsc) {
  if (!xvfb::IsOnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  for (const char* tool : {"xdotool", "import"})
    ASSERT_TRUE(xvfb::IsOnPath(tool))
        << tool << " is needed beside Xvfb (scripts/setup installs it)";
  pid_t server = 0;
  const std::string display = xvfb::StartServer(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  struct StopServer {
    pid_t server;
    ~StopServer() { xvfb::StopServer(server); }
  } stopServer{server};

  const fs::path sound = folder_.path() / "sound.raw";
  ReadmeProgram program(folder_.path(), {{"DISPLAY", display},
                                         {"SDL_VIDEODRIVER", "x11"},
                                         {"SDL_AUDIODRIVER", "disk"},
                                         {"SDL_DISKAUDIOFILE", sound.string()},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_TRUE(program.Started());
  const std::string window = xvfb::FindWindow(display, "hello");
  ASSERT_FALSE(window.empty()) << "no window titled hello appeared:\n" << program.Stderr();
  const std::string xdotool = "DISPLAY=" + display + " xdotool ";
  xvfb::RunCommand(xdotool + "windowfocus --sync " + window + " 2>/dev/null");

  ShipOnScreen start;
  for (int i = 0; i < 300 && !ShipShownOnce(start); ++i) start = FindShip(display);
  ASSERT_TRUE(ShipShownOnce(start)) << "the ship was not drawn within 300 screenshots ("
                                    << start.pixels << " of its pixels seen)";

  // Right held moves it right, and each frame is cleared before it is drawn.
  xvfb::RunCommand(xdotool + "keydown Right");
  ShipOnScreen moved = start;
  auto movedRight = [&] { return ShipShownOnce(moved) && moved.left >= start.left + 40; };
  for (int i = 0; i < 300 && !movedRight(); ++i) moved = FindShip(display);
  xvfb::RunCommand(xdotool + "keyup Right");
  ASSERT_TRUE(movedRight()) << "the ship was not seen 40 pixels further right, drawn once, within "
                               "300 screenshots while Right was held (last seen: "
                            << moved.pixels << " pixels from x " << moved.left << ")";

  // Nothing is heard before Space; Space plays the beep.
  std::size_t offset = 0;
  bool silent = true;
  for (int i = 0; i < 600 && offset == 0; ++i, usleep(100000))
    silent = AllSilent(SamplesWrittenSince(sound, &offset)) && silent;
  ASSERT_GT(offset, 0u) << "SDL's disk driver wrote nothing within 60 s";
  EXPECT_TRUE(silent) << "something was heard before Space was pressed";
  xvfb::RunCommand(xdotool + "keydown space");
  bool heard = false;
  for (int i = 0; i < 600 && !heard; ++i, usleep(100000))
    heard = !AllSilent(SamplesWrittenSince(sound, &offset));
  xvfb::RunCommand(xdotool + "keyup space");
  EXPECT_TRUE(heard) << "the beep was not heard within 60 s of Space";

  xvfb::RunCommand(xdotool + "keydown Escape");
  const bool ended = program.WaitForEnd(600);
  xvfb::RunCommand(xdotool + "keyup Escape");
  ASSERT_TRUE(ended) << "the program did not end within 60 s of Esc";
  EXPECT_TRUE(program.ExitedWith(0)) << program.Stderr();
}

// The lines README.md's "The log file" quotes, as the program writes them (the engine's text is
// code page 932, as this file's strings are compiled).
TEST_F(ReadmeProgramTest, LogSaysWhatTheEngineSeesThroughThePlatformLayer) {
  ReadmeProgram program(folder_.path(), {{"SDL_VIDEODRIVER", "dummy"},
                                         {"SDL_AUDIODRIVER", "dummy"},
                                         {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS}});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitForTerminationHandler(600))
      << "SDL's SIGTERM handler was not in place within 60 s:\n"
      << program.Stderr();
  program.Terminate();
  ASSERT_TRUE(program.WaitForEnd(600)) << "SIGTERM did not close the program within 60 s";
  EXPECT_TRUE(program.ExitedWith(0)) << program.Stderr();

  const std::string log = ReadWhole(folder_.path() / "Log.txt");
  const std::pair<const char*, const char*> quoted[] = {
      {"the system", "ＯＳ  Windows ( Build 9200  )\r\n"},
      {"DirectInput", "DirectInput7 の取得中... 成功\r\n"},
      {"DirectSound", "ドライバ記述:Primary Sound Driver "},
      {"vertex processing", "ハードウエア頂点演算を使用します\r\n"},
      {"the Direct3D device",
       "Driver:d3d9.dll  Description:CPU Direct3D 9 device (SDL2 presentation)\r\n"},
  };
  for (const auto& [what, line] : quoted)
    EXPECT_NE(log.find(line), std::string::npos) << "the log has no line on " << what;

  // Both memory figures are 32 bits wide: at most 4096 MB, whatever the machine holds.
  for (const char* figure : {"メモリ総量:", "空きメモリ領域:"}) {
    const std::size_t at = log.find(figure);
    ASSERT_NE(at, std::string::npos) << "the log has no memory line";
    const double megabytes = std::strtod(log.c_str() + at + std::strlen(figure), nullptr);
    EXPECT_GT(megabytes, 0.0);
    EXPECT_LE(megabytes, 4096.0);
  }
}

TEST_F(ReadmeProgramTest, SaysSoWhenAFileIsMissing) {
  for (const char* missing : {"ship.png", "beep.wav"}) {
    SCOPED_TRACE(missing);
    ASSERT_TRUE(WriteShip(folder_.path() / "ship.png"));
    ASSERT_TRUE(WriteBeep(folder_.path() / "beep.wav"));
    fs::remove(folder_.path() / missing);
    ReadmeProgram program(folder_.path(), {{"SDL_VIDEODRIVER", "dummy"},
                                           {"SDL_AUDIODRIVER", "dummy"},
                                           {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS}});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForEnd(600)) << "the program did not end within 60 s";
    EXPECT_TRUE(program.ExitedWith(1));
    EXPECT_NE(program.Stderr().find("hello: ship.png or beep.wav is missing or damaged\n"),
              std::string::npos)
        << program.Stderr();
  }
}

}  // namespace
