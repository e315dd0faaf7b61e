#pragma once
// A run that a command refuses to start, as every command reports it: thrown
// by the parser or by a command's own checks before it starts, and written by
// the tools' one front on standard error, exit status kUsageStatus.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrovalin::foundation {

inline constexpr int kUsageStatus = 2;
// The status of a run that started and failed (a file that cannot be read, a
// plugin that cannot be loaded).
inline constexpr int kFailureStatus = 1;

// A run that must not start although its command line parsed (an output
// that cannot take the run's data, a stream where a file is needed). The
// front writes one line per reason, "COMMAND: REASON", and no way to the
// help. `command` is the (sub)command it was for ("rilohost replay"); each
// reason names the file or option and why; what() is the reasons, one a
// line.
class Refusal : public std::runtime_error {
 public:
  Refusal(std::string command, std::vector<std::string> reasons)
      : std::runtime_error(joined(reasons)), command_(std::move(command)), reasons_(std::move(reasons)) {}
  Refusal(std::string command, const std::string& reason)
      : Refusal(std::move(command), std::vector<std::string>{reason}) {}
  const std::string& command() const noexcept { return command_; }
  const std::vector<std::string>& reasons() const noexcept { return reasons_; }

 private:
  static std::string joined(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "\n") + reason;
    return text;
  }

  std::string command_;
  std::vector<std::string> reasons_;
};

// A command line that cannot be run: the one reason says which argument and
// why, and the front adds the way to the help.
class UsageError : public Refusal {
 public:
  UsageError(std::string command, const std::string& message) : Refusal(std::move(command), message) {}
};

}  // namespace kestrovalin::foundation
