#pragma once
// The host side of SetParameterNames and SetParameterValue.
//
// The executable that links this library exports both callbacks. Each call is
// forwarded, synchronously and on the plugin's calling thread, to the sink set
// with setCallbackSink(); with no sink the call is ignored. Both return 0.
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrovalin::host {

struct NameDeclaration {
  void* hostHandle;
  const char* name;  // points into the plugin's catalogue
};

// Values as bit patterns, so NaN payloads and zero signs survive comparison.
struct ValuePublication {
  void* hostHandle;
  const char* name;  // points into the plugin's catalogue
  std::uint32_t valueBits;
  std::uint32_t passThroughABits;
  std::uint64_t passThroughBBits;

  float value() const noexcept {
    float v;
    std::memcpy(&v, &valueBits, sizeof v);
    return v;
  }
};

class CallbackSink {
 public:
  virtual ~CallbackSink() = default;
  virtual void onName(const NameDeclaration&) noexcept {}
  virtual void onValue(const ValuePublication&) noexcept {}
};

// Installs the process-wide sink (nullptr: none). The caller keeps ownership
// and must keep it alive until it is replaced. Not synchronised with plugin
// calls running on other threads.
void setCallbackSink(CallbackSink* sink) noexcept;

// Keeps every callback in arrival order. Appends do not allocate while fewer
// calls than the reserved capacity have arrived.
class CallbackRecorder final : public CallbackSink {
 public:
  explicit CallbackRecorder(std::size_t capacity = 4096);
  void onName(const NameDeclaration& call) noexcept override;
  void onValue(const ValuePublication& call) noexcept override;
  void clear() noexcept;

  const std::vector<NameDeclaration>& names() const noexcept { return names_; }
  const std::vector<ValuePublication>& values() const noexcept { return values_; }

 private:
  std::vector<NameDeclaration> names_;
  std::vector<ValuePublication> values_;
};

// Installs a sink for the lifetime of the scope and restores the previous one.
class ScopedCallbackSink {
 public:
  explicit ScopedCallbackSink(CallbackSink& sink) noexcept;
  ~ScopedCallbackSink();
  ScopedCallbackSink(const ScopedCallbackSink&) = delete;
  ScopedCallbackSink& operator=(const ScopedCallbackSink&) = delete;

 private:
  CallbackSink* previous_;
};

}  // namespace kestrovalin::host
