/*
 * Routes the plugin's calls to whichever sink is installed in one process-wide atomic pointer.
 * Each exported function loads that pointer once, packs its arguments into a struct and calls the
 * sink before returning 0. CallbackRecorder is a sink that stores those structs, and
 * ScopedCallbackSink swaps a sink in and later puts the former one back.
 */
#include <kestrovalin/host/callbacks.h>

#include <atomic>

#include <kestrovalin/rilo_plugin.h>

namespace kestrovalin::host {
namespace {

std::atomic<CallbackSink*> g_sink{nullptr};

// Copies the raw bits, so -0.0f becomes 0x80000000 and stays distinct from 0.0f, although the two
// compare equal as floats.
template <typename T, typename U>
T bitsOf(U value) noexcept {
  static_assert(sizeof(T) == sizeof(U));
  T bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

void setCallbackSink(CallbackSink* sink) noexcept { g_sink.store(sink, std::memory_order_release); }

CallbackRecorder::CallbackRecorder(std::size_t capacity) {
  names_.reserve(capacity);
  values_.reserve(capacity);
}

void CallbackRecorder::onName(const NameDeclaration& call) noexcept {
  // An exception leaving this noexcept function would terminate the process.
  try {
    names_.push_back(call);
  } catch (...) {
    // Out of memory while recording: the call is dropped, the plugin is unaffected.
  }
}

void CallbackRecorder::onValue(const ValuePublication& call) noexcept {
  try {
    values_.push_back(call);
  } catch (...) {
  }
}

void CallbackRecorder::clear() noexcept {
  names_.clear();
  values_.clear();
}

// Nested scopes must end in reverse order, because each one puts back the sink it found.
ScopedCallbackSink::ScopedCallbackSink(CallbackSink& sink) noexcept
    : previous_(g_sink.exchange(&sink, std::memory_order_acq_rel)) {}

ScopedCallbackSink::~ScopedCallbackSink() { g_sink.store(previous_, std::memory_order_release); }

}  // namespace kestrovalin::host

extern "C" {

KV_HOST_API int32_t SetParameterNames(void* hostHandle, const char* name) {
  if (kestrovalin::host::CallbackSink* sink = kestrovalin::host::g_sink.load(std::memory_order_acquire))
    sink->onName({hostHandle, name});
  return 0;
}

KV_HOST_API int32_t SetParameterValue(void* hostHandle, const char* name, float value, float passThroughA,
                                      double passThroughB) {
  if (kestrovalin::host::CallbackSink* sink = kestrovalin::host::g_sink.load(std::memory_order_acquire))
    sink->onValue({hostHandle, name, kestrovalin::host::bitsOf<std::uint32_t>(value),
                   kestrovalin::host::bitsOf<std::uint32_t>(passThroughA), kestrovalin::host::bitsOf<std::uint64_t>(passThroughB)});
  return 0;
}

}  // extern "C"
