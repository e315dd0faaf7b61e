#include <kestrovalin/tracksim/truth.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrovalin::tracksim {

CsvFile::CsvFile(const std::string& path, const std::string& headerLine)
    : path_(path), file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) {
    throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  }
  writeLine(headerLine);
}

CsvFile::~CsvFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void CsvFile::writeLine(const std::string& line) {
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  if (std::ferror(file_) != 0) throw std::runtime_error(path_ + ": write error");
}

void CsvFile::close() {
  if (file_ == nullptr) return;
  const bool failed = std::ferror(file_) != 0;
  const bool closeFailed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed || closeFailed) throw std::runtime_error(path_ + ": write error");
}

std::string truthHeader() {
  std::string line = "index,time,fault";
  for (const packet::TrackValueName& value : packet::kTrackValueNames) {
    line += ',';
    line += value.name;
  }
  return line;
}

std::string truthRow(const GeneratedPacket& packet) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%llu,%.6f,%s",
                static_cast<unsigned long long>(packet.index), packet.time,
                faultName(packet.fault.kind));
  std::string line = buffer;
  for (float value : packet.hostValues) {
    std::snprintf(buffer, sizeof buffer, ",%.9g", static_cast<double>(value));
    line += buffer;
  }
  return line;
}

std::string faultLogHeader() { return "index,packet_number,kind,detail"; }

std::string faultLogRow(const GeneratedPacket& packet) {
  const AppliedFault& fault = packet.fault;
  if (fault.kind == FaultKind::None) return {};
  char detail[48] = "";
  if (fault.kind == FaultKind::Corrupt) {
    std::snprintf(detail, sizeof detail, "offset=%zu mask=0x%02X", fault.offset, fault.mask);
  } else if (fault.kind == FaultKind::Truncate) {
    std::snprintf(detail, sizeof detail, "length=%zu", fault.length);
  }
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%llu,%u,%s,%s",
                static_cast<unsigned long long>(packet.index), packet.wire.packetNumber,
                faultName(fault.kind), detail);
  return buffer;
}

}  // namespace kestrovalin::tracksim
