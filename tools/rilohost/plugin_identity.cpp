/*
 * Asks a loaded plugin for its name and interface version and turns both into text; a failed name
 * call gives its status in place of the name.
 */
#include <kestrovalin/rilohost/plugin_identity.h>

#include <cstdint>
#include <cstring>

namespace kestrovalin::rilohost {

PluginIdentity identify(const host::PluginExports& api) {
  constexpr std::size_t kNameRoom = 255;
  char name[kNameRoom + 1] = {};
  // The plugin is told of 255 bytes of a zeroed 256-byte buffer, and strnlen stops there even if
  // no terminator was written.
  const std::int32_t nameStatus = api.getName(name, kNameRoom);
  std::int32_t version[4] = {};
  api.getRiloVersion(&version[0], &version[1], &version[2], &version[3]);
  PluginIdentity identity;
  identity.name = nameStatus == 0 ? std::string(name, strnlen(name, kNameRoom))
                                  : "(GetName returned " + std::to_string(nameStatus) + ")";
  identity.interfaceVersion = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                              std::to_string(version[2]) + "." + std::to_string(version[3]);
  return identity;
}

}  // namespace kestrovalin::rilohost
