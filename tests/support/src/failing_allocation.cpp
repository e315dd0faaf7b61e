#include <kestrovalin/testing/failing_allocation.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Allocations to go until the one that fails, counting it; 0: none fails.
std::atomic<std::uint64_t> untilFailure{0};

// Counts an allocation; true for the one that fails.
bool countAllocation() noexcept {
  std::uint64_t left = untilFailure.load();
  while (left != 0 && !untilFailure.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

void kestrovalin::testing::failAllocation(std::uint64_t n) noexcept { untilFailure = n; }

bool kestrovalin::testing::takeBackAllocationFailure() noexcept { return untilFailure.exchange(0) != 0; }

void* operator new(std::size_t size) {
  if (countAllocation()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
