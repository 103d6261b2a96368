// The program README.md shows an engine user, run as a reader runs it, with the ship.png and
// beep.wav examples/hello ships beside it: on an X server of its own with real key presses (its
// window, the picture the arrow keys move, the sound Space plays, the end on Esc), headless for
// the log lines docs/engine-guide.md quotes, in folders with a file missing or damaged, and as a
// second copy beside a first.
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

#include "tests/temp_folder.h"
#include "tests/xvfb_support.h"

namespace {

namespace fs = std::filesystem;

// The folder the README runs the program from: the program, its CMakeLists.txt and the two files
// it reads.
const fs::path kHelloFolder = HELLO_FOLDER;

// ship.png as the program shows it: the colour of its middle pixel and how many pixels are opaque.
struct Ship {
  std::uint8_t colour[3] = {};
  int opaquePixels = 0;
};

bool ReadShip(Ship* ship) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = (kHelloFolder / "ship.png").string();
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) ship->opaquePixels += pixels[i] == 255;
  const std::size_t middle = (image.height / 2 * image.width + image.width / 2) * 4;
  std::memcpy(ship->colour, &pixels[middle], 3);
  return ship->opaquePixels > 0;
}

// The files the program reads, as examples/hello holds them, copied beside it into `folder` (the
// program writes Log.txt where it runs, and the tests run at once).
bool CopyHelloFiles(const fs::path& folder) {
  std::error_code error;
  for (const char* name : {"ship.png", "beep.wav"})
    if (!fs::copy_file(kHelloFolder / name, folder / name, error)) return false;
  return true;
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
  // Until exec the child is a copy of the test program, whose own handler would pass for SDL's.
  bool WaitForTerminationHandler(int tenths) {
    const std::string process = "/proc/" + std::to_string(pid_);
    const fs::path program = fs::canonical(README_PROGRAM);
    auto catchesSigterm = [&] {
      std::ifstream file(process + "/status");
      std::string line;
      while (std::getline(file, line))
        if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> 14) & 1)
          return true;
      return false;
    };
    for (int i = 0; i <= tenths && !WaitForEnd(0); ++i) {
      std::error_code noLink;
      if (fs::read_symlink(process + "/exe", noLink) == program && catchesSigterm()) return true;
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

ShipOnScreen FindShip(const std::string& display, const Ship& shown) {
  constexpr int kScreenWidth = 1024;
  const std::vector<std::uint8_t> rgb = xvfb::ScreenshotRoot(display);
  ShipOnScreen ship;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bool match = true;
    for (int c = 0; c < 3; ++c) match = match && std::abs(rgb[i + c] - shown.colour[c]) <= 4;
    if (!match) continue;
    ++ship.pixels;
    ship.left = std::min(ship.left, static_cast<int>(i / 3 % kScreenWidth));
  }
  return ship;
}

// The ship drawn whole, once: as many pixels as ship.png holds opaque, give or take a quarter.
bool ShipShownOnce(const ShipOnScreen& ship, const Ship& shown) {
  return ship.pixels * 4 >= shown.opaquePixels * 3 && ship.pixels * 4 <= shown.opaquePixels * 5;
}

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
    ASSERT_TRUE(ReadShip(&ship_)) << "examples/hello/ship.png cannot be read";
    ASSERT_TRUE(CopyHelloFiles(folder_.path()));
  }
  Ship ship_;
  TempFolder folder_{"readme-program"};
};

TEST_F(ReadmeProgramTest, OpensItsWindowMovesTheShipBeepsOnSpaceAndEndsOnEsc) {
  if (!xvfb::IsOnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  for (const char* tool : {"xdotool", "import"})
    ASSERT_TRUE(xvfb::IsOnPath(tool))
        << tool << " is needed beside Xvfb (scripts/setup installs it)";
  const xvfb::Display xvfbDisplay;
  const std::string& display = xvfbDisplay.name;
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";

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
  for (int i = 0; i < 300 && !ShipShownOnce(start, ship_); ++i) start = FindShip(display, ship_);
  ASSERT_TRUE(ShipShownOnce(start, ship_)) << "the ship was not drawn within 300 screenshots ("
                                           << start.pixels << " of its pixels seen)";

  // Right held moves it right, and each frame is cleared before it is drawn.
  xvfb::RunCommand(xdotool + "keydown Right");
  ShipOnScreen moved = start;
  auto movedRight = [&] { return ShipShownOnce(moved, ship_) && moved.left >= start.left + 40; };
  for (int i = 0; i < 300 && !movedRight(); ++i) moved = FindShip(display, ship_);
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

// The lines docs/engine-guide.md's "The log file" quotes, as the program writes them (the engine's
// text is code page 932, as this file's strings are compiled).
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

// Each file missing or damaged in turn: the program names it with the folder it looked in.
TEST_F(ReadmeProgramTest, NamesTheFileThatDidNotLoadAndWhereItLooked) {
  struct Case {
    const char* file;
    bool damaged;  // else missing
    const char* said;
  };
  const Case cases[] = {
      {"ship.png", false, "ship.png is missing"},
      {"beep.wav", false, "beep.wav is missing"},
      {"ship.png", true, "ship.png is damaged or of a kind the engine does not read"},
      {"beep.wav", true, "beep.wav is damaged or of a kind the engine does not read"},
  };
  const fs::path folder = fs::canonical(folder_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    fs::remove(folder / "ship.png");
    fs::remove(folder / "beep.wav");
    ASSERT_TRUE(CopyHelloFiles(folder));
    fs::remove(folder / c.file);
    if (c.damaged) std::ofstream(folder / c.file, std::ios::binary) << "not a picture or a sound";
    ReadmeProgram program(folder, {{"SDL_VIDEODRIVER", "dummy"},
                                   {"SDL_AUDIODRIVER", "dummy"},
                                   {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS}});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForEnd(600)) << "the program did not end within 60 s";
    EXPECT_TRUE(program.ExitedWith(1));
    EXPECT_NE(program.Stderr().find("hello: " + (folder / c.said).string() + "\n"),
              std::string::npos)
        << program.Stderr();
  }
}

// The engine runs once on a display: a second copy started beside the first says so and ends,
// and the first plays on.
TEST_F(ReadmeProgramTest, ASecondCopySaysAnotherIsRunningAndEnds) {
  if (!xvfb::IsOnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(xvfb::IsOnPath("import"))
      << "import is needed beside Xvfb (scripts/setup installs it)";
  const xvfb::Display xvfbDisplay;
  const std::string& display = xvfbDisplay.name;
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  // The X11 and D-Bus libraries keep memory of their own to the end.
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"DISPLAY", display},
      {"SDL_VIDEODRIVER", "x11"},
      {"SDL_AUDIODRIVER", "dummy"},
      {"ASAN_OPTIONS", "detect_leaks=0"}};

  ReadmeProgram first(folder_.path(), variables);
  ASSERT_TRUE(first.Started());
  // Once the ship is drawn, the first copy's start is over and its window is open.
  ShipOnScreen shown;
  for (int i = 0; i < 300 && !ShipShownOnce(shown, ship_); ++i) shown = FindShip(display, ship_);
  ASSERT_TRUE(ShipShownOnce(shown, ship_))
      << "the first copy did not draw the ship within 300 screenshots:\n"
      << first.Stderr();

  TempFolder secondFolder{"readme-program-second"};
  ASSERT_TRUE(CopyHelloFiles(secondFolder.path()));
  ReadmeProgram second(secondFolder.path(), variables);
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(second.WaitForEnd(600)) << "the second copy did not end within 60 s";
  EXPECT_TRUE(second.ExitedWith(1));
  EXPECT_NE(second.Stderr().find("hello: another copy is already running\n"), std::string::npos)
      << second.Stderr();
  EXPECT_FALSE(first.WaitForEnd(0)) << "the first copy ended when the second started:\n"
                                    << first.Stderr();
}

}  // namespace
