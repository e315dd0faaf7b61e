// A library that exports only GetName: the loader must name what is missing.
#include <kestrovalin/rilo_plugin.h>

extern "C" KV_DLL_EXPORT int32_t GetName(char*, uint8_t) noexcept { return 4; }
