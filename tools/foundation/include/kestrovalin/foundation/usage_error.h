#pragma once
// A command line that cannot be run, as every command reports it: thrown by
// the parser or by a command's own checks after parsing, and written by the
// tools' one front with the way to the help, exit status kUsageStatus.
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrovalin::foundation {

inline constexpr int kUsageStatus = 2;

// `command` is the (sub)command it was for ("rilohost replay"); what() says
// which argument and why.
class UsageError : public std::runtime_error {
 public:
  UsageError(std::string command, const std::string& message)
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& command() const noexcept { return command_; }

 private:
  std::string command_;
};

}  // namespace kestrovalin::foundation
