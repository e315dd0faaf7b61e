// What the report knows of the plugin's published parameters: their units,
// and which of them a short packet leaves at their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovalin::report {

// The published parameters that fall back to their defaults in an accepted
// packet of `declaredLength` bytes, because the fields they come from lie
// beyond it; empty for a full packet.
std::vector<std::string> parametersNotSent(std::uint32_t declaredLength);

// The unit of a published parameter as the report labels it ("cm", "°",
// ...); empty for one without a unit of its own.
const char* parameterUnit(const std::string& name) noexcept;

// `value` with "%.9g" and the unit of the parameter `name` after a space:
// "0.00100040436 cm"; the number alone for a parameter without a unit.
std::string valueWithUnit(double value, const std::string& name);

}  // namespace kestrovalin::report
