#pragma once
// Subcommands of rilohost. Each takes the arguments after its own name and
// returns the process exit status; each answers --help.

namespace kestrovalin::rilohost {

int runInfo(int argc, char** argv);
int runReplay(int argc, char** argv);
int runListen(int argc, char** argv);
int runCompare(int argc, char** argv);

}  // namespace kestrovalin::rilohost
