#pragma once
// One received buffer taken apart as the wire layout describes it: its bytes
// field by field with the value each field is read as, and the numbers behind
// the host's verdict. Pure: reads the buffer only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrovalin/protocol/verdict.h>

namespace kestrovalin::rilohost {

// A run of the buffer's bytes: a field, or bytes the plugin does not read.
struct WireRow {
  std::uint32_t offset = 0;  // of the run's first byte
  std::string name;          // the field's wire name, or what the bytes are, in parentheses
  std::vector<std::uint8_t> bytes;  // those of the run the buffer holds
  std::string value;         // the value read, "" where nothing is read
};

// The buffer's runs in offset order: the static section, each payload field
// the declared length carries, the bytes after the last field up to the
// declared length ("(summed, not read)"), and those after the declared
// length, neither read nor summed ("(after declared length)"). Fields the buffer ends inside or before are listed with
// the bytes it holds of them and "missing" as their value.
std::vector<WireRow> wireRows(const std::uint8_t* data, std::size_t size);

// The verdict with its numbers: "accepted: 102 bytes, declares 102
// (payload_length 92 + 10); the 8-bit sum of bytes 2 to 101 is 0x00", and for
// a rejected buffer the reason first ("rejected, bad checksum: ...").
std::string verdictWithNumbers(protocol::Verdict verdict, const std::uint8_t* data, std::size_t size);

// The lengths and the sum without the verdict's name, as the report's list
// of rejected packets gives them: "29 bytes, declares 102", "4 bytes, under
// the 10 of the static section", "102 bytes, declares 102; 8-bit sum 0x3c".
std::string lengthsAndSum(const std::uint8_t* data, std::size_t size);

}  // namespace kestrovalin::rilohost
