// The truth and fault-log files of a run.
//
// Truth file: CSV with a header line, then one row per generated packet in
// generation order, written whatever fault hit it:
//   index,time,fault,<the 24 host parameter names in publish order>
// index counts from 0; time is seconds from the start ("%.6f"); fault is
// none|drop|corrupt|truncate|duplicate|reorder; each value is the 32-bit
// float the host should receive for the packet, printed with "%.9g" (reads
// back to the same float). A host receives a row's values once for none and
// reorder (reorder: after the next packet), twice for duplicate, and never
// for drop, corrupt (bad checksum) and truncate (shorter than declared).
//
// Fault log: CSV "index,packet_number,kind,detail", one line per injected
// fault; detail is "offset=N mask=0xMM" (corrupt), "length=N" (truncate),
// empty otherwise.
#pragma once

#include <string>

#include <kestrovalin/tracksim/simulation.h>

namespace kestrovalin::tracksim {

std::string truthHeader();
std::string truthRow(const GeneratedPacket& packet);

std::string faultLogHeader();
// Empty when the packet got no fault.
std::string faultLogRow(const GeneratedPacket& packet);

}  // namespace kestrovalin::tracksim
