/*
 * Formats generated packets as lines of CSV: one table holds the values expected at the host, the
 * other the faults put in. Each header function fixes the column order that its row function must
 * follow. The lines come without a line break at the end.
 */
#include <kestrovalin/tracksim/truth.h>

#include <cstdio>

#include <kestrovalin/foundation/csv.h>

namespace kestrovalin::tracksim {

std::string truthHeader() {
  std::string line = "index,time,fault";
  for (const protocol::TrackValueName& value : protocol::kTrackValueNames) {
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
  // hostValues must stand in the order of kTrackValueNames, from which truthHeader takes the
  // column names.
  for (float value : packet.hostValues) {
    line += ',';
    line += foundation::floatText(value);
  }
  return line;
}

std::string faultLogHeader() { return "index,packet_number,kind,detail"; }

std::string faultLogRow(const GeneratedPacket& packet) {
  const AppliedFault& fault = packet.fault;
  // A packet without a fault gives an empty string instead of a row.
  if (fault.kind == FaultKind::None) return {};
  // Stays empty for kinds with nothing to add, such as a drop, so the row still has its four
  // columns.
  char detail[48] = "";
  if (fault.kind == FaultKind::Corrupt) {
    std::snprintf(detail, sizeof detail, "offset=%zu mask=0x%02X", fault.offset, fault.mask);
  } else if (fault.kind == FaultKind::Truncate || fault.kind == FaultKind::Short) {
    std::snprintf(detail, sizeof detail, "length=%zu", fault.length);
  } else if (fault.kind == FaultKind::Nan) {
    std::snprintf(detail, sizeof detail, "field=%s", fault.field);
  }
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%llu,%u,%s,%s",
                static_cast<unsigned long long>(packet.index),
                static_cast<unsigned>(packet.wire.number(protocol::PayloadField::packetNumber)),
                faultName(fault.kind), detail);
  return buffer;
}

}  // namespace kestrovalin::tracksim
