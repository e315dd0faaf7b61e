/*
 * Loads one plugin, puts the set-up queries to it and prints the answers as one report on standard
 * output. The calls into the plugin come first, their results kept in local variables and a
 * recorder; printing starts after them, from those stored answers. The plugin object lives until
 * the function returns, since its exports are used by reference.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/info_command.h>
#include <kestrovalin/rilohost/plugin_identity.h>
#include <kestrovalin/version.h>
#ifdef _WIN32
#include <optional>

#include <kestrovalin/rilohost/file_version.h>
#endif

namespace kestrovalin::rilohost {

int info(const std::string& path) {
  host::Plugin plugin(path);
  const host::PluginExports& api = plugin.exports();

  const PluginIdentity identity = identify(api);
  // A default the plugin leaves unwritten shows up in the report as the zero set here.
  int32_t param1 = 0, param5 = 0;
  uint8_t param2 = 0, param3 = 0, param4 = 0, param6 = 0, param7 = 0;
  api.setDefaultParams(&param1, &param2, &param3, &param4, &param5, &param6, &param7);
  // Declared outside the block below because the recorded names are read again, for the count and
  // the list, after the sink's scope has ended.
  host::CallbackRecorder recorder;
  {
    host::ScopedCallbackSink scope(recorder);
    api.initializeParameterNames(&recorder);
  }
  std::fflush(stdout);

  std::printf("rilohost:          %s\n", KV_VERSION_STRING);
  std::printf("plugin:            %s\n", plugin.path().c_str());
#ifdef _WIN32
  const std::optional<std::string> fileVersion = fileVersionOf(plugin.path());
  std::printf("file version:      %s\n", fileVersion ? fileVersion->c_str() : "(no version resource)");
#endif
  std::printf("name:              %s\n", identity.name.c_str());
  std::printf("interface version: %s\n", identity.interfaceVersion.c_str());
  std::printf("default parameters:\n");
  std::printf("  defaultParam1:   %d (32-bit integer)\n", static_cast<int>(param1));
  std::printf("  defaultParam2:   %u (byte)\n", param2);
  std::printf("  defaultParam3:   %u (byte)\n", param3);
  std::printf("  defaultParam4:   %u (byte)\n", param4);
  std::printf("  defaultParam5:   %d (32-bit integer)\n", static_cast<int>(param5));
  std::printf("  defaultParam6:   %u (byte)\n", param6);
  std::printf("  defaultParam7:   %u (byte)\n", param7);
  std::printf("parameters (%zu):\n", recorder.names().size());
  // Names are numbered from 1 in the order they were recorded, so i = 0 prints as 1.
  for (std::size_t i = 0; i < recorder.names().size(); ++i)
    std::printf("  %2zu %s\n", i + 1, recorder.names()[i].name);
  return 0;
}

}  // namespace kestrovalin::rilohost
