#pragma once
// rilohost info: what a plugin answers to the host's set-up queries. Its
// command line is info_options.cpp's.
#include <string>

namespace kestrovalin::rilohost {

// Loads the plugin at `plugin`, prints its answers on standard output and
// returns 0. Throws std::exception naming the plugin and the system's reason
// when it cannot be loaded (the front writes it, status 1).
int info(const std::string& plugin);

}  // namespace kestrovalin::rilohost
