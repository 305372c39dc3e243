/*
 * Replaces the global operator new and delete with versions on top of malloc that keep a count of
 * live bytes and its peak. Every new form ends in AllocateOrNull, which adds the block's usable
 * size and raises the peak if needed, and every delete form ends in Release, which subtracts the
 * same measure. Both counters are atomics shared by all threads. Memory that code takes from
 * malloc directly is not counted.
 */
#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vtx::bench {
namespace {

// Both counters are initialised at compile time, so they are ready for allocations made by
// constructors of other globals before main.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Returns null on failure and then leaves both counters untouched.
void* AllocateOrNull(size_t size, size_t alignment) {
  void* p = nullptr;
  // malloc already aligns for max_align_t, and the default 0 from Allocate takes this branch too.
  // Only stricter alignments need posix_memalign.
  if (alignment <= alignof(std::max_align_t)) {
    // malloc(0) may return null, which would look like a failure, so an empty request takes 1
    // byte.
    p = std::malloc(size ? size : 1);
  } else if (posix_memalign(&p, alignment, size ? size : 1) != 0) {
    p = nullptr;
  }
  if (!p) return nullptr;
  // fetch_add returns the value before the addition, so the size is added once more: 1000 live
  // bytes and a block of 24 give 1024. The usable size is counted, not the requested one, because
  // Release has only the pointer to go by.
  int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                 static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void* Allocate(size_t size, size_t alignment = 0) {
  void* p = AllocateOrNull(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (!p) return;
  // The size must be read before the block is freed.
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

int64_t HeapLiveBytes() {
  return g_live.load();
}
int64_t HeapPeakBytes() {
  return g_peak.load();
}
void ResetHeapPeak() {
  g_peak.store(g_live.load());
}

}  // namespace vtx::bench

// Every form, so that nothing allocated here is freed by the library's own
// operator delete or the other way round.
using vtx::bench::Allocate;
using vtx::bench::AllocateOrNull;
using vtx::bench::Release;
constexpr size_t kPlain = alignof(std::max_align_t);

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
// The nothrow forms must report failure as null: a bad_alloc leaving a noexcept function would end
// the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, kPlain);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, kPlain);
}
void* operator new(size_t size, std::align_val_t a) {
  return Allocate(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return Allocate(size, size_t(a));
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, size_t(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, size_t(a));
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
// The size argument is not needed, as Release asks malloc for the block's size.
void operator delete(void* p, size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
// Memory from posix_memalign is released with free like any other, so the alignment can be
// ignored.
void operator delete(void* p, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(p);
}
