#include <cstdio>
#include <cstring>

#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/tools/standard_streams.h>

namespace {

struct Subcommand {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

constexpr Subcommand kSubcommands[] = {
    {"info", "load a plugin and show its name, interface version, defaults and parameter names",
     kestrovalin::rilohost::runInfo},
    {"replay", "play a pcap, pcapng or text capture through a plugin; summary and optional CSV",
     kestrovalin::rilohost::runReplay},
    {"listen", "receive the tracking stream on a UDP address and decode it live; optional CSV and pcap",
     kestrovalin::rilohost::runListen},
    {"compare", "compare two CSVs of the same take: largest difference per parameter, rows that differ",
     kestrovalin::rilohost::runCompare},
};

void printUsage(std::FILE* to) {
  std::fprintf(to, "usage: rilohost <command> [options]\n\ncommands:\n");
  for (const Subcommand& command : kSubcommands) std::fprintf(to, "  %-8s %s\n", command.name, command.summary);
  std::fprintf(to, "\n'rilohost <command> --help' describes a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (!kestrovalin::tools::ensureStandardDescriptors()) {
    std::fprintf(stderr, "rilohost: cannot open the null device for a closed standard stream\n");
    return 1;
  }
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printUsage(stdout);
    return kestrovalin::tools::checkedExitStatus("rilohost", 0);
  }
  for (const Subcommand& command : kSubcommands)
    if (std::strcmp(argv[1], command.name) == 0)
      return kestrovalin::tools::checkedExitStatus("rilohost", command.run(argc - 2, argv + 2));
  std::fprintf(stderr, "rilohost: unknown command '%s'\n\n", argv[1]);
  printUsage(stderr);
  return 2;
}
