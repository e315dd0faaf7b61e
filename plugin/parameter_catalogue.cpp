/*
 * Copies the name column of the protocol table into a plain array of pointers.
 */
#include "parameter_catalogue.h"

namespace kestrovalin::plugin {
namespace {

constexpr std::array<const char*, protocol::kTrackValueCount> namesInPublishOrder() noexcept {
  std::array<const char*, protocol::kTrackValueCount> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = protocol::kTrackValueNames[i].name;
  return names;
}

}  // namespace

// A constant expression initialises it, so it is ready before dynamic initialisers run.
const std::array<const char*, protocol::kTrackValueCount> kParameterNames = namesInPublishOrder();

}  // namespace kestrovalin::plugin
