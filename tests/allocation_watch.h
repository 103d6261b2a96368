// The largest single heap block asked for, by any thread and any library, while a watch is open:
// the sanitizers' allocation hooks see every malloc, so a test can show that a frame of some size
// was never allocated. Available() is false in a build without a sanitizer.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));

class LargestAllocationWatch {
 public:
  static bool Available() { return Installed(); }
  LargestAllocationWatch() {
    Installed();
    largest_ = 0;
    open_ = true;
  }
  ~LargestAllocationWatch() { open_ = false; }
  LargestAllocationWatch(const LargestAllocationWatch&) = delete;
  LargestAllocationWatch& operator=(const LargestAllocationWatch&) = delete;
  std::size_t Largest() const { return largest_; }

 private:
  // The hooks cannot be removed again, so they are installed once and do nothing while closed.
  static bool Installed() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(Seen, Freed) != 0;
    return installed;
  }
  static void Seen(const volatile void*, std::size_t size) {
    if (!open_.load(std::memory_order_relaxed)) return;
    std::size_t known = largest_.load(std::memory_order_relaxed);
    while (size > known && !largest_.compare_exchange_weak(known, size)) {
    }
  }
  static void Freed(const volatile void*) {}
  static inline std::atomic<bool> open_{false};
  static inline std::atomic<std::size_t> largest_{0};
};
