// Makes one allocation fail on purpose, so that tests can see how code
// behaves when memory runs out. Linking the kv_failing_allocation object
// library into a test executable replaces that executable's global
// operator new.
#pragma once

#include <cstdint>

namespace kestrovalin::testing {

// The `n`th allocation through operator new from now on (1: the next), from
// any thread, throws std::bad_alloc; the others succeed.
void failAllocation(std::uint64_t n) noexcept;

inline void failNextAllocation() noexcept { failAllocation(1); }

// Takes back a failAllocation() that no allocation has met yet; true when
// there was one.
bool takeBackAllocationFailure() noexcept;

}  // namespace kestrovalin::testing
