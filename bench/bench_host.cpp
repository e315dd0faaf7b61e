#include "bench_host.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kvbench {

std::vector<std::uint8_t> fullPacket() {
  std::vector<std::uint8_t> packet(102, 0);
  packet[3] = 1;
  packet[4] = 2;
  packet[5] = 3;
  packet[6] = 92;
  packet[10] = 42;
  packet[14] = 7;
  const float floats[] = {0.5f, -1.2f, 3.0f, 0.1f, -0.2f, 0.3f, 0.5f, 0.25f, 1.0f, 1.5f, 2.8f,
                          35.0f, 0.01f, 1.0f, 1.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.1f, -0.05f};
  for (std::size_t i = 0; i < sizeof floats / sizeof floats[0]; ++i)
    std::memcpy(&packet[18 + 4 * i], &floats[i], 4);  // x86-64 is little-endian, as the wire is
  unsigned sum = 0;
  for (std::size_t i = 3; i < packet.size(); ++i) sum += packet[i];
  packet[2] = static_cast<std::uint8_t>(0u - sum);
  return packet;
}

void silencePluginConsole() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) throw std::runtime_error("cannot open /dev/null");
  close(null);
}

}  // namespace kvbench
