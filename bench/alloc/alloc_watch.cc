/*
 * Counts nothing and takes no lock: while watching is set, each operator new raises largest if its
 * request is bigger, then hands the request to malloc, and the deletes go to free.
 */
#include "alloc_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* Allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends when another thread has stored a size
    // at least as big.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would pass for exhaustion here.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace bench {

void Watch() {
  largest.store(0);
  watching.store(true);
}

std::size_t Largest() {
  watching.store(false);
  return largest.load();
}

}  // namespace bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
