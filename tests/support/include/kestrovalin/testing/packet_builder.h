#pragma once
// Building tracking packets for tests: little-endian fields at their wire
// offsets, and the byte at offset 2 chosen so the 8-bit checksum comes to 0.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <kestrovalin/testing/float_bits.h>

namespace kestrovalin::testing {

inline constexpr std::size_t kFieldOffset(std::size_t fieldIndex) { return 10 + 4 * fieldIndex; }

inline void putBits(std::vector<std::uint8_t>& packet, std::size_t offset, std::uint32_t bits) {
  for (int i = 0; i < 4; ++i) packet[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline void putFloat(std::vector<std::uint8_t>& packet, std::size_t offset, float value) {
  putBits(packet, offset, bitsOf(value));
}

// Sets byte 2 so that bytes 2 .. declared length - 1 sum to 0 modulo 256.
inline void fixChecksum(std::vector<std::uint8_t>& packet) {
  const std::size_t declared = packet[6] + 10u;
  unsigned sum = 0;
  for (std::size_t i = 3; i < declared; ++i) sum += packet[i];
  packet[2] = static_cast<std::uint8_t>(0u - sum);
}

// A packet of `size` bytes (at least 10) whose byte 6 declares `payloadLength`.
inline std::vector<std::uint8_t> emptyPacket(std::uint8_t payloadLength, std::size_t size) {
  std::vector<std::uint8_t> packet(size, 0);
  packet[3] = 1;
  packet[4] = 2;
  packet[5] = 3;
  packet[6] = payloadLength;
  return packet;
}

// The full 102-byte packet that the documentation works through.
inline std::vector<std::uint8_t> workedExamplePacket() {
  std::vector<std::uint8_t> packet = emptyPacket(92, 102);
  packet[10] = 0x2A;
  packet[14] = 0x07;
  const float floats[] = {0.5f, -1.2f, 3.0f, 0.1f,  -0.2f, 0.3f, 0.5f, 0.25f, 1.0f, 1.5f, 2.8f, 35.0f,
                          0.01f, 1.0f, 1.5f, 0.5f, 0.5f,  0.0f, 0.0f, 0.1f, -0.05f};
  for (std::size_t i = 0; i < sizeof floats / sizeof floats[0]; ++i) putFloat(packet, kFieldOffset(2 + i), floats[i]);
  fixChecksum(packet);
  return packet;
}

}  // namespace kestrovalin::testing
