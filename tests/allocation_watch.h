// The largest single heap block asked for, by any thread and any library, while a watch is open,
// and the most the heap grew by at any moment: the sanitizers' allocation hooks see every malloc
// and free, so a test can show that a frame of some size was never allocated, or that a load never
// held its data twice over. Available() is false in a build without a sanitizer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void*);

class LargestAllocationWatch {
 public:
  static bool Available() { return Installed(); }
  // A watch opened inside another counts on its own, and gives what it saw back to the outer one
  // when it closes (watches open and close on one thread, the innermost first).
  LargestAllocationWatch()
      : outerOpen_(open_.load()), outerLargest_(largest_), outerGrown_(grown_), outerPeak_(peak_) {
    Installed();
    largest_ = 0;
    grown_ = 0;
    peak_ = 0;
    open_ = true;
  }
  ~LargestAllocationWatch() {
    open_ = outerOpen_;
    if (!outerOpen_) return;
    largest_ = std::max(outerLargest_, largest_.load());
    peak_ = std::max(outerPeak_, outerGrown_ + peak_.load());
    grown_ = outerGrown_ + grown_.load();
  }
  LargestAllocationWatch(const LargestAllocationWatch&) = delete;
  LargestAllocationWatch& operator=(const LargestAllocationWatch&) = delete;
  std::size_t Largest() const { return largest_; }
  // The most the heap held above what it held when the watch opened.
  std::size_t PeakGrowth() const { return static_cast<std::size_t>(peak_.load()); }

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
    const long long now = grown_.fetch_add(static_cast<long long>(size)) + size;
    long long peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  // Called before the block is let go, while its size can still be asked.
  static void Freed(const volatile void* block) {
    if (!open_.load(std::memory_order_relaxed) || block == nullptr) return;
    grown_.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(block)));
  }
  const bool outerOpen_;
  const std::size_t outerLargest_;
  const long long outerGrown_, outerPeak_;
  static inline std::atomic<bool> open_{false};
  static inline std::atomic<std::size_t> largest_{0};
  static inline std::atomic<long long> grown_{0};
  static inline std::atomic<long long> peak_{0};
};
