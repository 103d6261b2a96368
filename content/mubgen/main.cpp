// mubgen: makes the game's data from the readable sources in content/.
//   mubgen SOURCE-DIR OUTPUT-DIR           writes OUTPUT-DIR/data, image, sound, replay
//   mubgen --check SOURCE-DIR              checks the sources only
//   mubgen --replay SOURCE-DIR IN.rpt OUT.rp   compiles a text replay
//   mubgen --resources SOURCE-DIR OUT.cpp       writes the program's resources (its icon) as C++
//   mubgen --dump-map FILE.mdt | --dump-replay FILE.rp   prints a binary as source text
//   mubgen --help                          prints this usage
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generator.h"
#include "map_compiler.h"
#include "program_resources.h"
#include "replay_compiler.h"
#include "source_text.h"
#include "system/atomic_file.h"
#include "type_tables.h"

namespace {

constexpr const char* kUsage =
    "usage: mubgen SOURCE-DIR OUTPUT-DIR\n"
    "       mubgen --check SOURCE-DIR\n"
    "       mubgen --replay SOURCE-DIR IN.rpt OUT.rp\n"
    "       mubgen --resources SOURCE-DIR OUT.cpp\n"
    "       mubgen --dump-map FILE.mdt\n"
    "       mubgen --dump-replay FILE.rp\n"
    "       mubgen --help\n";

// The usage asked for, on standard output with status 0.
int Usage() {
  std::fputs(kUsage, stdout);
  return 0;
}

// After wrong arguments: what was wrong, then the usage, on standard error with status 2.
int WrongUsage(const std::string& fault) {
  std::fprintf(stderr, "mubgen: %s\n%s", fault.c_str(), kUsage);
  return 2;
}

// What is wrong with arguments of no form mubgen takes.
std::string FaultOf(const std::vector<std::string>& a) {
  if (a.empty()) return "no source folder given";
  struct Form {
    const char* option;
    std::size_t count;  // arguments, the option's own included
    const char* takes;
  };
  constexpr Form forms[] = {
      {"--check", 2, "a source folder"},
      {"--replay", 4, "a source folder, a text replay and the replay to write"},
      {"--resources", 3, "a source folder and the C++ file to write"},
      {"--dump-map", 2, "one map file"},
      {"--dump-replay", 2, "one replay file"}};
  for (const Form& form : forms)
    if (a[0] == form.option) return std::string(form.option) + " takes " + form.takes;
  for (const std::string& argument : a)
    if (argument.rfind("-", 0) == 0) return "unknown option " + argument;
  return "expected a source folder and an output folder";
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes one output file whole; 0, or 1 with the reason on standard error.
int WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (WriteFileAtomically(path.c_str(), bytes) == 0) return 0;
  std::fprintf(stderr, "mubgen: %s: cannot be written: %s\n", path.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG and is reported like any other failed write,
  // instead of the limit's signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> a(argv + 1, argv + argc);
  for (const std::string& argument : a)
    if (argument == "--help" || argument == "-h") return Usage();
  if (a.size() == 2 && (a[0] == "--dump-map" || a[0] == "--dump-replay")) {
    std::vector<uint8_t> bytes;
    if (!ReadBytes(a[1], bytes)) {
      std::fprintf(stderr, "mubgen: %s: cannot be read\n", a[1].c_str());
      return 1;
    }
    std::string text = a[0] == "--dump-map" ? mubgen::DumpMap(bytes) : mubgen::DumpReplay(bytes);
    if (text.empty()) {
      std::fprintf(stderr, "mubgen: %s: too short\n", a[1].c_str());
      return 1;
    }
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "mubgen: standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (a.size() == 2 && a[0] == "--check") {
    try {
      auto content = mubgen::BuildContent(a[1]);
      for (const auto& w : content.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
    } catch (const mubgen::ContentError& e) {
      std::fprintf(stderr, "mubgen: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (a.size() == 4 && a[0] == "--replay") {
    try {
      mubgen::TypeTables types = mubgen::ReadTypeTables(a[1], a[1]);
      return WriteOutput(a[3], mubgen::CompileReplay(mubgen::ReadSourceFile(a[2], a[2]), types));
    } catch (const mubgen::ContentError& e) {
      std::fprintf(stderr, "mubgen: %s\n", e.what());
      return 1;
    }
  }
  if (a.size() == 3 && a[0] == "--resources") {
    try {
      std::string text = mubgen::BuildProgramResources(a[1]);
      return WriteOutput(a[2], std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const mubgen::ContentError& e) {
      std::fprintf(stderr, "mubgen: %s\n", e.what());
      return 1;
    }
  }
  // An option mubgen does not know is no folder; "./-name" names such a folder.
  if (a.size() != 2 || a[0].rfind("-", 0) == 0 || a[1].rfind("-", 0) == 0)
    return WrongUsage(FaultOf(a));
  std::string message;
  std::vector<std::string> warnings;
  int result = mubgen::GenerateContent(a[0], a[1], message, warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (result != 0) {
    std::fprintf(stderr, "mubgen: %s\n", message.c_str());
    return 1;
  }
  return 0;
}
