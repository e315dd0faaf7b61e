// The names the plugin declares, in its order, from the one table of the
// published values.
#pragma once

#include <string>
#include <vector>

#include <kestrovalin/protocol/track_values.h>

namespace kestrovalin::report {

inline std::vector<std::string> publishedNames() {
  std::vector<std::string> names;
  for (const protocol::TrackValueName& value : protocol::kTrackValueNames) names.emplace_back(value.name);
  return names;
}

}  // namespace kestrovalin::report
