// With standard output unbuffered, every console line of a host step reaches
// the system in one write, so a host that does not buffer still sees whole
// lines. Counted by making standard output a sequenced-packet socket, on
// which every write(2) arrives as one record.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <kestrovalin/testing/child_process.h>
#include <kestrovalin/testing/golden_file.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/plugin_under_test.h>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// One host step with standard output `sink`, unbuffered, for a child; its
// exit status.
int hostStep(int sink, const std::vector<std::uint8_t>& packet) {
  if (dup2(sink, STDOUT_FILENO) < 0 || std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) return 3;
  const kestrovalin::host::PluginExports& p = kestrovalin::testing::plugin();
  std::int32_t flag = 0;
  p.verifyChecksum(packet.data(), packet.size(), &flag);
  if (flag != 1) return 4;
  p.insertTrackdata(nullptr, packet.data(), nullptr, 0.0f, 0.0);
  return 0;
}

TEST(ConsoleWrites, OneWriteSystemCallPerLineWhenOutputIsUnbuffered) {
  const std::vector<std::uint8_t> packet = kestrovalin::testing::workedExamplePacket();
  const std::string golden = kestrovalin::testing::readGoldenFile(KV_TEST_DATA_DIR "/insert/worked-example.stdout");
  std::vector<std::string> expected = {"Kest Plugin: verifying checksum \n", "Kest Plugin: packet length = 102\n"};
  for (std::string& line : linesOf(golden)) {
    expected.push_back(std::move(line));
  }
  ASSERT_EQ(expected.size(), 16u);

  kestrovalin::testing::plugin();  // loaded before the fork, so the child only calls it
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  std::cout.flush();
  kestrovalin::testing::Child child([&] {
    close(sockets[0]);
    return hostStep(sockets[1], packet);
  });
  ASSERT_TRUE(child.spawned()) << child.error();
  close(sockets[1]);

  // Every record until the child's end of the socket closes, when it exits.
  std::vector<std::string> writes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{sockets[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char record[4096];
    const ssize_t size = recv(sockets[0], record, sizeof record, 0);
    if (size <= 0) {
      closed = true;
    } else {
      writes.emplace_back(record, static_cast<std::size_t>(size));
    }
  }
  close(sockets[0]);
  ASSERT_TRUE(closed) << "the child did not finish within 30 s";
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(writes, expected);
}

}  // namespace
