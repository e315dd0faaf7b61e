// Makes one allocation fail on purpose, so that tests can see how code
// reports running out of memory. Linked into a test executable, it replaces
// the global operator new of that executable.
#pragma once

namespace kestrovalin::testing {

// The next allocation through operator new, from any thread, throws
// std::bad_alloc; later ones succeed again.
void failNextAllocation() noexcept;

// Takes back a failNextAllocation() that no allocation has met yet; true when
// there was one.
bool takeBackAllocationFailure() noexcept;

}  // namespace kestrovalin::testing
