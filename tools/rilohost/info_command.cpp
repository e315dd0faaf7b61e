#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/rilohost/info_command.h>
#include <kestrovalin/version.h>
#ifdef _WIN32
#include <optional>

#include <kestrovalin/rilohost/file_version.h>
#endif

namespace kestrovalin::rilohost {

int info(const std::string& path) {
  try {
    host::Plugin plugin(path);
    const host::PluginExports& api = plugin.exports();

    char name[255] = {};
    const int32_t nameStatus = api.getName(name, sizeof name);
    int32_t version[4] = {};
    api.getRiloVersion(&version[0], &version[1], &version[2], &version[3]);
    int32_t param1 = 0, param5 = 0;
    uint8_t param2 = 0, param3 = 0, param4 = 0, param6 = 0, param7 = 0;
    api.setDefaultParams(&param1, &param2, &param3, &param4, &param5, &param6, &param7);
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
    if (nameStatus == 0)
      std::printf("name:              %.*s\n", static_cast<int>(strnlen(name, sizeof name)), name);
    else
      std::printf("name:              (GetName returned %d)\n", static_cast<int>(nameStatus));
    std::printf("interface version: %d.%d.%d.%d\n", static_cast<int>(version[0]), static_cast<int>(version[1]),
                static_cast<int>(version[2]), static_cast<int>(version[3]));
    std::printf("default parameters:\n");
    std::printf("  defaultParam1:   %d (32-bit integer)\n", static_cast<int>(param1));
    std::printf("  defaultParam2:   %u (byte)\n", param2);
    std::printf("  defaultParam3:   %u (byte)\n", param3);
    std::printf("  defaultParam4:   %u (byte)\n", param4);
    std::printf("  defaultParam5:   %d (32-bit integer)\n", static_cast<int>(param5));
    std::printf("  defaultParam6:   %u (byte)\n", param6);
    std::printf("  defaultParam7:   %u (byte)\n", param7);
    std::printf("parameters (%zu):\n", recorder.names().size());
    for (std::size_t i = 0; i < recorder.names().size(); ++i)
      std::printf("  %2zu %s\n", i + 1, recorder.names()[i].name);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rilohost info: %s\n", error.what());
    return 1;
  }
}

}  // namespace kestrovalin::rilohost
