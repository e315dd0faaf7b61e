#pragma once
// rilohost info: what a plugin answers to the host's set-up queries. Its
// command line is info_options.cpp's.
#include <string>

namespace kestrovalin::rilohost {

// Loads the plugin at `plugin`, prints its answers on standard output and
// returns the exit status: 0, or 1 when it cannot be loaded.
int info(const std::string& plugin);

}  // namespace kestrovalin::rilohost
