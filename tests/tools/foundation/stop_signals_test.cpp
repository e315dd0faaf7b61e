#include <kestrovalin/foundation/terminal.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace kestrovalin::foundation {
namespace {

// Each catchable ending becomes a stop request with the status shells
// expect, and the previous handling comes back afterwards.
TEST(StopSignals, EveryCatchableEndingIsARequestWithItsShellStatus) {
  struct Case {
    int signal;
    int status;
  };
  std::vector<Case> cases = {{SIGINT, 130}, {SIGTERM, 143}};
#if !defined(_WIN32)
  cases.push_back({SIGHUP, 129});
  cases.push_back({SIGQUIT, 131});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    {
      StopSignals stop;
      EXPECT_FALSE(StopSignals::requested());
      ASSERT_EQ(std::raise(c.signal), 0);
      EXPECT_TRUE(StopSignals::requested());
      EXPECT_EQ(StopSignals::signalNumber(), c.signal);
      EXPECT_EQ(StopSignals::exitStatus(), c.status);
    }
    // Outside the object the signal is handled as before: ignored here.
    const auto previous = std::signal(c.signal, SIG_IGN);
    {
      StopSignals stop;
    }
    EXPECT_EQ(std::signal(c.signal, previous), SIG_IGN);
  }
}

}  // namespace
}  // namespace kestrovalin::foundation
