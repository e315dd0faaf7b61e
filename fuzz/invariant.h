#pragma once
// The fuzz targets' invariant check: a broken invariant aborts, so that the
// fuzzer, or the replay of a corpus, stops on the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace kestrovalin::fuzzing {

// One target's checks; `target` names it in the message ("decode_fuzz").
class Invariants {
 public:
  explicit constexpr Invariants(const char* target) : target_(target) {}

  // Writes "TARGET: broken invariant: WHAT" on standard error and aborts
  // unless `condition` holds.
  void operator()(bool condition, const char* what) const {
    if (condition) return;
    std::fprintf(stderr, "%s: broken invariant: %s\n", target_, what);
    std::abort();
  }

 private:
  const char* target_;
};

}  // namespace kestrovalin::fuzzing
