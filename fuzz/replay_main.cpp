// The test build's driver of a fuzz target: every file in the folders named on its command line
// (the target's seeds and the inputs fuzzing once found: fuzz/corpus/<name>, fuzz/regressions/
// <name>) goes through LLVMFuzzerTestOneInput once, as libFuzzer runs it. A sanitizer report ends
// the program; so does a block or a process larger than scripts/fuzz lets libFuzzer's targets
// have (AddressSanitizer's own limits, which also keep a hostile input from filling the machine),
// and an input that holds more heap than the process may have fails. A folder it is given that is
// not there fails the replay, and so does a replay of nothing: a target whose seeds went missing
// would otherwise pass having tested nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "allocation_watch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

#define FUZZ_TEXT(value) #value
#define FUZZ_NUMBER(value) FUZZ_TEXT(value)

extern "C" const char* __asan_default_options() {
  return "hard_rss_limit_mb=" FUZZ_NUMBER(FUZZ_RSS_LIMIT_MB) ":max_allocation_size_mb=" FUZZ_NUMBER(
      FUZZ_MALLOC_LIMIT_MB);
}

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMostHeld = FUZZ_RSS_LIMIT_MB * kMiB;

// The files in the folders, sorted; false, having said which, when a folder cannot be read.
bool InputsIn(int count, char** folders, std::vector<std::filesystem::path>* inputs) {
  for (int i = 0; i < count; ++i) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folders[i], error), end; !error && entry != end;
         entry.increment(error))
      if (entry->is_regular_file()) inputs->push_back(entry->path());
    if (error) {
      std::fprintf(stderr, "%s: %s\n", folders[i], error.message().c_str());
      return false;
    }
  }
  std::sort(inputs->begin(), inputs->end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!LargestAllocationWatch::Available()) {
    std::fputs("the replay of fuzz inputs needs a sanitizer build, to watch the heap\n", stderr);
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  if (!InputsIn(argc - 1, argv + 1, &inputs)) return 1;
  if (inputs.empty()) {
    std::fputs("no input to replay: the target has no seeds\n", stderr);
    return 1;
  }
  int past = 0;
  for (const auto& path : inputs) {
    // Named first: a report that ends the program comes after the name of the input that made it.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // libFuzzer never passes a null pointer, not even for an empty input.
    bytes.reserve(1);
    std::size_t held = 0;
    {
      const LargestAllocationWatch watch;
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      held = watch.PeakGrowth();
    }
    // Memory asked for and never touched passes the process's limit unseen: the heap tells.
    if (held > kMostHeld) {
      std::fprintf(stderr, "%s: held %zu MiB of heap, more than %zu\n", path.c_str(), held / kMiB,
                   kMostHeld / kMiB);
      ++past;
    }
  }
  std::printf("%zu inputs replayed, %d past the limits\n", inputs.size(), past);
  return past == 0 ? 0 : 1;
}
