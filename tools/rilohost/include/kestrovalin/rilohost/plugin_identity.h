#pragma once
// What a plugin answers to the set-up queries that name it, as the tools
// show it.
#include <string>

#include <kestrovalin/host/plugin.h>

namespace kestrovalin::rilohost {

struct PluginIdentity {
  std::string name;              // as GetName answered, or "(GetName returned N)" when it failed
  std::string interfaceVersion;  // as GetRiloVersion answered, "a.b.c.d"
};

// Calls GetName (with room for 255 bytes) and then GetRiloVersion. Their
// console lines go where the plugin's others go.
PluginIdentity identify(const host::PluginExports& api);

}  // namespace kestrovalin::rilohost
