/*
 * Replaces the global operator new so that a test can make the next allocation throw
 * std::bad_alloc, through one atomic flag that is armed, used up or taken back.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> failNext{false};

}  // namespace

void kestrovalin::testing::failNextAllocation() noexcept { failNext = true; }

bool kestrovalin::testing::takeBackAllocationFailure() noexcept { return failNext.exchange(false); }

void* operator new(std::size_t size) {
  // Clears the flag while reading it, so handling the failure can allocate again.
  if (failNext.exchange(false)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
