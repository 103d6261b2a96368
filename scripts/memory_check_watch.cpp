// The watch scripts/memory-check loads into every program it runs (LD_PRELOAD): what peak RSS
// cannot see. It records the largest single block the program or any library asks for (malloc and
// its kin, and writable anonymous mmap), touched or not; the most the heap held at once; how many
// threads were started; whether GStreamer was started (the movie path); and how many pictures the
// program has shown in its window (SDL_UpdateWindowSurface: the window's first, then one a frame
// of its main loop), by which the script knows it has started without a clock. The record is a
// line of the file MEMORY_CHECK_WATCH/<pid>, rewritten as it changes, so that a run that dies
// still leaves it. A heap that passes kHeldCap is stopped at once (SIGKILL): such a run has
// failed already, and the machine is shared.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kHeldCap = std::size_t{2} << 30;
constexpr std::size_t kMiB = std::size_t{1} << 20;

struct RealCalls {
  void* (*malloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void (*free)(void*);
  int (*posixMemalign)(void**, std::size_t, std::size_t);
  void* (*alignedAlloc)(std::size_t, std::size_t);
  void* (*memalign)(std::size_t, std::size_t);
  void* (*valloc)(std::size_t);
  void* (*pvalloc)(std::size_t);
  std::size_t (*usableSize)(void*);
  void* (*mmap)(void*, std::size_t, int, int, int, off_t);
  int (*pthreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  int (*gstInitCheck)(int*, char***, void**);
  void (*gstInit)(int*, char***);
  int (*updateWindowSurface)(void*);
};
RealCalls real;
std::atomic<int> resolveState{0};  // 0 not yet, 1 under way, 2 done

// dlsym itself may allocate: those few blocks come from here and are never given back.
alignas(16) char bootstrap[1 << 16];
std::atomic<std::size_t> bootstrapUsed{0};

std::atomic<std::size_t> largest{0};
std::atomic<const char*> largestBy{"none"};
std::atomic<long long> held{0};
std::atomic<long long> heldPeak{0};
std::atomic<long long> heldPeakWritten{0};
std::atomic<unsigned> threadsStarted{0};
std::atomic<int> movieStarted{0};
std::atomic<int> capped{0};
std::atomic<unsigned> shown{0};
std::atomic<bool> writing{false};
int recordFile = -1;

template <typename Call>
void Look(Call& call, const char* name) {
  call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// True once the real calls are known; false while they are being looked up.
bool Resolved() {
  if (resolveState.load(std::memory_order_acquire) == 2) return true;
  int expected = 0;
  if (!resolveState.compare_exchange_strong(expected, 1)) return false;
  Look(real.malloc, "malloc");
  Look(real.calloc, "calloc");
  Look(real.realloc, "realloc");
  Look(real.free, "free");
  Look(real.posixMemalign, "posix_memalign");
  Look(real.alignedAlloc, "aligned_alloc");
  Look(real.memalign, "memalign");
  Look(real.valloc, "valloc");
  Look(real.pvalloc, "pvalloc");
  Look(real.usableSize, "malloc_usable_size");
  Look(real.mmap, "mmap");
  Look(real.pthreadCreate, "pthread_create");
  Look(real.gstInitCheck, "gst_init_check");
  Look(real.gstInit, "gst_init");
  Look(real.updateWindowSurface, "SDL_UpdateWindowSurface");
  resolveState.store(2, std::memory_order_release);
  return true;
}

void* Bootstrap(std::size_t size) {
  if (size > sizeof bootstrap) return nullptr;
  size = (size + 15) & ~std::size_t{15};
  const std::size_t at = bootstrapUsed.fetch_add(size);
  return at + size <= sizeof bootstrap ? bootstrap + at : nullptr;
}

bool FromBootstrap(const void* block) {
  return block >= bootstrap && block < bootstrap + sizeof bootstrap;
}

char* PutText(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

char* PutNumber(char* at, unsigned long long value) {
  char digits[24];
  int count = 0;
  do digits[count++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// One line of fixed length at the start of the file, so that a shorter record leaves no tail of
// a longer one. No allocation and no stdio: this runs inside malloc.
void WriteRecord() {
  if (recordFile < 0 || writing.exchange(true, std::memory_order_acquire)) return;
  char line[160];
  std::memset(line, ' ', sizeof line);
  char* at = PutText(line, "largest ");
  at = PutNumber(at, largest.load());
  at = PutText(at, " by ");
  at = PutText(at, largestBy.load());
  at = PutText(at, " held ");
  at = PutNumber(at, static_cast<unsigned long long>(heldPeak.load()));
  at = PutText(at, " threads ");
  at = PutNumber(at, threadsStarted.load());
  at = PutText(at, " movie ");
  at = PutNumber(at, movieStarted.load());
  at = PutText(at, " capped ");
  at = PutNumber(at, capped.load());
  at = PutText(at, " shown ");
  PutNumber(at, shown.load());
  line[sizeof line - 1] = '\n';
  if (pwrite(recordFile, line, sizeof line, 0) < 0) {
    // Nothing to be done from inside malloc; the script finds no record and says so.
  }
  writing.store(false, std::memory_order_release);
}

void Asked(std::size_t size, const char* by) {
  std::size_t known = largest.load(std::memory_order_relaxed);
  while (size > known) {
    if (largest.compare_exchange_weak(known, size)) {
      largestBy.store(by);
      WriteRecord();
      return;
    }
  }
}

void Held(long long change) {
  const long long now = held.fetch_add(change, std::memory_order_relaxed) + change;
  long long peak = heldPeak.load(std::memory_order_relaxed);
  while (now > peak && !heldPeak.compare_exchange_weak(peak, now)) {
  }
  if (now <= peak) return;
  // Written a mebibyte at a time: often enough for a run that dies, rarely enough to cost nothing.
  long long written = heldPeakWritten.load(std::memory_order_relaxed);
  if (now / static_cast<long long>(kMiB) > written / static_cast<long long>(kMiB) &&
      heldPeakWritten.compare_exchange_strong(written, now))
    WriteRecord();
  if (now > static_cast<long long>(kHeldCap)) {
    capped.store(1);
    writing.store(false);
    WriteRecord();
    kill(getpid(), SIGKILL);
  }
}

long long SizeOf(void* block) {
  return block != nullptr && real.usableSize != nullptr
             ? static_cast<long long>(real.usableSize(block))
             : 0;
}

void* Given(void* block) {
  Held(SizeOf(block));
  return block;
}

// calloc and reallocarray ask count times size; a product past the address space asks for all.
std::size_t Product(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  return __builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total;
}

__attribute__((constructor)) void OpenRecord() {
  const char* folder = std::getenv("MEMORY_CHECK_WATCH");
  if (folder == nullptr) return;
  char path[4096];
  char* at = PutText(path, folder);
  if (at - path > 4000) return;
  at = PutText(at, "/");
  *PutNumber(at, static_cast<unsigned long long>(getpid())) = '\0';
  recordFile = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  WriteRecord();
}

__attribute__((destructor)) void CloseRecord() { WriteRecord(); }

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (!Resolved()) return Bootstrap(size);
  Asked(size, "malloc");
  return Given(real.malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
  if (!Resolved()) return Bootstrap(Product(count, size));  // zero already
  Asked(Product(count, size), "calloc");
  return Given(real.calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
  if (!Resolved() || FromBootstrap(block)) {
    void* moved = malloc(size);
    if (moved != nullptr && block != nullptr) {
      const std::size_t left =
          static_cast<std::size_t>(bootstrap + sizeof bootstrap - static_cast<char*>(block));
      std::memcpy(moved, block, size < left ? size : left);
    }
    return moved;
  }
  Asked(size, "realloc");
  const long long before = SizeOf(block);
  void* moved = real.realloc(block, size);
  if (moved != nullptr || size == 0) Held(SizeOf(moved) - before);
  return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
  const std::size_t total = Product(count, size);
  if (total == SIZE_MAX) {
    Asked(total, "reallocarray");
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

void free(void* block) {
  if (block == nullptr || FromBootstrap(block) || !Resolved()) return;
  Held(-SizeOf(block));
  real.free(block);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (!Resolved()) return ENOMEM;
  Asked(size, "posix_memalign");
  const int result = real.posixMemalign(out, alignment, size);
  if (result == 0) Given(*out);
  return result;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!Resolved()) return nullptr;
  Asked(size, "aligned_alloc");
  return Given(real.alignedAlloc(alignment, size));
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (!Resolved()) return nullptr;
  Asked(size, "memalign");
  return Given(real.memalign(alignment, size));
}

void* valloc(std::size_t size) {
  if (!Resolved()) return nullptr;
  Asked(size, "valloc");
  return Given(real.valloc(size));
}

void* pvalloc(std::size_t size) {
  if (!Resolved()) return nullptr;
  Asked(size, "pvalloc");
  return Given(real.pvalloc(size));
}

// Only memory a program may write to counts: address space kept free (PROT_NONE) and files
// mapped for reading are not asked-for memory.
void* mmap(void* address, std::size_t length, int protection, int flags, int file, off_t offset) {
  if (!Resolved())
    return reinterpret_cast<void*>(
        syscall(SYS_mmap, address, length, protection, flags, file, offset));
  if ((flags & MAP_ANONYMOUS) != 0 && (protection & PROT_WRITE) != 0) Asked(length, "mmap");
  return real.mmap(address, length, protection, flags, file, offset);
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int file, off_t offset) {
  return mmap(address, length, protection, flags, file, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  if (!Resolved()) return EAGAIN;
  threadsStarted.fetch_add(1);
  WriteRecord();
  return real.pthreadCreate(thread, attributes, start, argument);
}

// GStreamer is started only when a file is tried as a movie (or as a sound no other decoder
// takes): a picture its own decoder refused must never get there.
int gst_init_check(int* argc, char*** argv, void** error) {
  movieStarted.store(1);
  WriteRecord();
  return Resolved() && real.gstInitCheck != nullptr ? real.gstInitCheck(argc, argv, error) : 0;
}

void gst_init(int* argc, char*** argv) {
  movieStarted.store(1);
  WriteRecord();
  if (Resolved() && real.gstInit != nullptr) real.gstInit(argc, argv);
}

// Each picture shown is counted; the real call shows it.
int SDL_UpdateWindowSurface(void* window) {
  shown.fetch_add(1);
  WriteRecord();
  return Resolved() && real.updateWindowSurface != nullptr ? real.updateWindowSurface(window) : -1;
}
}
