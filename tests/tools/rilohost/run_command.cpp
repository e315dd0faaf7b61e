// In-process runs of rilohost, for the suite that links its subcommands.
#include "test_support.h"

#include <gtest/gtest.h>

#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/host/descriptors.h>
#include <kestrovalin/rilohost/commands.h>

namespace kestrovalin::testing {

// The capture must start before the run and be finished before its text is read.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args) {
  std::vector<std::string> commandLine = {subcommand};
  commandLine.insert(commandLine.end(), args.begin(), args.end());
  CommandResult result;
  host::ConsoleCapture capture;
  result.status = rilohost::run(commandLine);
  const host::CapturedConsole console = capture.finish();
  result.out = console.out;
  result.err = console.err;
  return result;
}

// Here standard error goes to a real file at `errPath`, while standard output is still captured.
CommandResult runCommand(const std::string& subcommand, const std::vector<std::string>& args,
                         const std::string& errPath) {
  namespace fd = host::descriptors;
  std::vector<std::string> commandLine = {subcommand};
  commandLine.insert(commandLine.end(), args.begin(), args.end());
  CommandResult result;
  host::ConsoleCapture capture;
  const int file = fd::openForWriting(errPath.c_str());
  // Keeps the capture's own standard error, so that it can be put back before finish.
  const int captured = fd::duplicate(fd::kStderr);
  if (file >= 0 && captured >= 0 && fd::redirect(file, fd::kStderr) >= 0) {
    result.status = rilohost::run(commandLine);
    // Buffered text must reach the file before the descriptor is switched back, or it would end up
    // in the capture.
    fd::flushStandardStreams();
    fd::redirect(captured, fd::kStderr);
  } else {
    // The failure is recorded without leaving the function, so the descriptors below are still
    // closed.
    ADD_FAILURE() << "cannot point standard error at " << errPath;
  }
  if (captured >= 0) fd::close(captured);
  if (file >= 0) fd::close(file);
  result.out = capture.finish().out;
  result.err = readFile(errPath);
  return result;
}

// The plugin path comes first, right after the subcommand, so callers pass only what follows it.
CommandResult runWithPlugin(const std::string& subcommand, const std::vector<std::string>& args) {
  std::vector<std::string> withPlugin = {KV_PLUGIN_PATH};
  withPlugin.insert(withPlugin.end(), args.begin(), args.end());
  return runCommand(subcommand, withPlugin);
}

}  // namespace kestrovalin::testing
