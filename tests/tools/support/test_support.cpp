/*
 * Supplies both ends of a loopback UDP link, builds pcap input in memory, and turns captures, CSV
 * files and console summaries into values that tests can compare. For a listening process,
 * listeningPort polls its error file until the port appears, and that text then goes to
 * LoopbackSender. In the other direction, LoopbackReceiver binds first and tells the test which
 * port to send to. CSV text goes through readCsv and csvFields, then parseFloat for numbers;
 * malformed input there is recorded as a non-fatal test failure and a value is still returned.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/tracksim/udp_sender.h>


namespace kestrovalin::testing {

namespace {

// The port of the "listening on" line in `text`, as listeningPort() asks.
std::string portListenedOn(const std::string& text, const std::string& address) {
  const std::string lead = "listening on " + address + (address.empty() ? "" : ":");
  const std::size_t at = text.find(lead);
  const std::size_t lineEnd = at == std::string::npos ? std::string::npos : text.find_first_of(",\r\n", at);
  if (lineEnd == std::string::npos) return "";
  // Searching backwards from the end skips the colons inside an IPv6 address: "[ff15::77]:5000"
  // gives 5000. The next check rejects a colon that lies before the address, which can happen when
  // `address` is empty.
  const std::size_t colon = text.rfind(':', lineEnd);
  if (colon == std::string::npos || colon + 1 < at + lead.size()) return "";
  const std::string digits = text.substr(colon + 1, lineEnd - colon - 1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos ? digits : "";
}

}  // namespace

std::string listeningPort(const std::function<bool()>& running, const std::string& errPath,
                          const std::string& address) {
  std::string port;
  // Each poll reads the file before asking `running`, so a port already written is found even if
  // the process has just ended.
  waitUntil([&] {
    port = portListenedOn(readFile(errPath), address);
    return !port.empty() || !running();
  });
  // A run that ended may have written the line just before.
  return port.empty() ? portListenedOn(readFile(errPath), address) : port;
}

// std::stoul throws on text without digits, including the empty string listeningPort returns when
// it finds no port, so check for that before constructing a sender.
LoopbackSender::LoopbackSender(const std::string& port)
    : sender_(std::make_unique<tracksim::UdpSender>(
          foundation::HostPort{"127.0.0.1", static_cast<std::uint16_t>(std::stoul(port))})) {}

// Defined here because destroying the unique_ptr needs the complete UdpSender, which the header
// only forward-declares.
LoopbackSender::~LoopbackSender() = default;

bool LoopbackSender::send(const std::vector<std::uint8_t>& datagram) const {
  try {
    sender_->write(datagram.data(), datagram.size(), 0.0);
    return true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
}

// Port 0 lets the system pick a free port, which is then read back from the bound socket. This
// relies on socket_ being declared before port_, since members are initialised in declaration
// order.
LoopbackReceiver::LoopbackReceiver()
    : socket_(foundation::resolveUdp("127.0.0.1", 0).front()), port_(socket_.localAddress().port()) {}

LoopbackReceiver::LoopbackReceiver(const char* group, const char* iface)
    : socket_(foundation::resolveUdp(group, 0).front(), foundation::UdpSocket::Use::ReceiveGroup),
      port_(socket_.localAddress().port()) {
  const foundation::NetworkInterface chosen = foundation::findInterface(iface);
  // The group is resolved a second time because the port was still 0 when the socket was bound.
  socket_.joinGroup(foundation::resolveUdp(group, port_).front(), &chosen, nullptr);
}

std::vector<std::vector<std::uint8_t>> LoopbackReceiver::receive(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<std::vector<std::uint8_t>> got;
  // Larger than the biggest possible UDP payload, so no datagram is cut to fit.
  std::vector<std::uint8_t> buffer(70000);
  // One deadline covers the whole call rather than each datagram: with a limit of 500 ms and a
  // first arrival after 300 ms, about 200 ms remain for the rest. Results other than a datagram
  // just lead to another try within that time.
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::size_t size = 0;
    foundation::SocketAddress from;
    if (socket_.receive(buffer, size, from, left) == foundation::UdpSocket::Result::Datagram)
      got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return got;
}

bool LoopbackReceiver::takeDatagram() {
  std::vector<std::uint8_t> buffer(70000);
  std::size_t size = 0;
  foundation::SocketAddress from;
  return socket_.receive(buffer, size, from, std::chrono::milliseconds(0)) != foundation::UdpSocket::Result::Timeout;
}

std::vector<std::uint8_t> pcapBytes(const std::vector<PcapRecord>& records) {
  std::vector<std::uint8_t> out = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00};
  // Shifts write the lowest byte first whatever the byte order of the machine: 65535 becomes ff ff
  // 00 00.
  const auto putLe32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint32_t v : {0u, 0u, 65535u, 1u}) putLe32(v);  // time zone, accuracy, snap length, Ethernet
  for (const PcapRecord& r : records) {
    putLe32(r.seconds);
    putLe32(r.micros);
    // The captured length comes from the bytes themselves, while originalLength is written as
    // given, so a record can describe a frame that was longer on the wire than what was kept.
    putLe32(static_cast<std::uint32_t>(r.bytes.size()));
    putLe32(r.originalLength);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  return out;
}

std::vector<capture::CapturedPacket> capturedPackets(const std::string& path) {
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(path);
  std::vector<capture::CapturedPacket> packets;
  capture::CapturedPacket packet;
  while (reader->next(packet)) packets.push_back(packet);
  return packets;
}

std::vector<std::vector<std::uint8_t>> payloadsIn(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> payloads;
  // The loop keeps the returned vector alive until it ends, so payloads can be moved out of it
  // instead of copied.
  for (capture::CapturedPacket& packet : capturedPackets(path)) payloads.push_back(std::move(packet.payload));
  return payloads;
}

std::size_t Csv::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // Without a further comma the length is huge and substr stops at the end of the line. "a,,b"
    // gives "a", "", "b", and "a," gives "a" and a final empty field.
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::string csvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  return line;
}

Csv readCsv(const std::string& path) {
  const std::string text = readFile(path);
  Csv csv;
  if (text.empty()) {
    ADD_FAILURE() << path << " is empty";
    return csv;
  }
  EXPECT_EQ(text.back(), '\n') << path << ": the last line is incomplete";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // csvFields returns at least one field, so the header is non-empty after the first line and
    // later lines are all rows.
    if (csv.header.empty()) {
      csv.header = csvFields(line);
      continue;
    }
    csv.rows.push_back(csvFields(line));
    EXPECT_EQ(csv.rows.back().size(), csv.header.size()) << path << " row " << csv.rows.size() << ": " << line;
  }
  return csv;
}

float parseFloat(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // The whole text must be consumed: "1.5x" fails although 1.5 is returned. "nan" passes, which
  // the truth comparison depends on.
  EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size()) << "not a number: '" << text << "'";
  return value;
}

SummaryCounts parseSummary(const std::string& text) {
  SummaryCounts c;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const char* s = line.c_str();
    // Every pattern is tried on every line. sscanf stops at the first character that differs, so a
    // line of another kind leaves these counts untouched.
    std::sscanf(s, "  packets: %lld read, %lld accepted, %lld rejected", &c.read, &c.accepted, &c.rejected);
    std::sscanf(s, "  rejected: %lld shorter than the static section, %lld shorter than declared, %lld bad checksum",
                &c.staticSection, &c.shorterThanDeclared, &c.badChecksum);
    std::sscanf(s, "  packet_number: %lld missing, %lld repeated, %lld out of order", &c.missing, &c.repeated,
                &c.outOfOrder);
    const std::size_t rows = line.rfind(" rows)");
    if (line.rfind("  csv:", 0) == 0 && rows != std::string::npos) {
      // Searches back from " rows)" so that parentheses in a file name do no harm: "  csv:
      // out(1).csv (291 rows)" gives 291.
      const std::size_t open = line.rfind('(', rows);
      c.csvRows = std::atoll(line.c_str() + open + 1);
    }
  }
  return c;
}

}  // namespace kestrovalin::testing
