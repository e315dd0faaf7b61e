/*
 * Explains a packet to a reader: wireRows() labels its bytes in rows, and lengthsAndSum() words
 * its length and checksum, which verdictWithNumbers() puts behind a verdict it is given. The rows
 * cover the static section, then the payload fields within the declared length, then whatever is
 * left. The buffer may be shorter or longer than the packet declares, so run() clips each row to
 * the bytes held, and values are read only after a check of the size.
 */
#include <kestrovalin/rilohost/packet_anatomy.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/foundation/csv.h>

namespace kestrovalin::rilohost {
namespace {

using namespace protocol;

// The bytes [from, to) of the buffer that it holds, as a run.
WireRow run(const std::uint8_t* data, std::size_t size, std::uint32_t from, std::uint32_t to, std::string name) {
  WireRow row;
  row.offset = from;
  row.name = std::move(name);
  // With 10 bytes held, a run from 8 to 12 gets bytes 8 and 9 and the note that the buffer holds
  // 10 bytes. A run starting at or past the end gets the note and no bytes.
  const std::size_t held = std::min<std::size_t>(size, to);
  if (held > from) row.bytes.assign(data + from, data + held);
  if (size < to) row.value = "missing: the buffer holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
  return row;
}

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xffu);
  return text;
}

// The static section: its named bytes, and the runs between them, which the
// plugin does not read (those from kChecksumStartOffset on are summed).
void staticRows(const std::uint8_t* data, std::size_t size, std::vector<WireRow>& rows) {
  // next is the first offset not yet covered by a row. The walk relies on kStaticFields being in
  // ascending order of offset, since each field sets next to the byte after itself.
  std::uint32_t next = 0;
  const auto unnamed = [&](std::uint32_t to) {
    // A gap that straddles kChecksumStartOffset is split there into two rows, because only its
    // second part enters the sum.
    if (next < kChecksumStartOffset && to > next) {
      const std::uint32_t end = std::min(to, kChecksumStartOffset);
      rows.push_back(run(data, size, next, end, "(not read)"));
      next = end;
    }
    if (to > next) rows.push_back(run(data, size, next, to, "(summed, not read)"));
    next = std::max(next, to);
  };
  for (const StaticFieldDescription& field : kStaticFields) {
    unnamed(field.offset);
    WireRow row = run(data, size, field.offset, field.offset + 1, field.name);
    // If the byte is not held, the "missing" text from run() stays as the value.
    if (size > field.offset) {
      row.value = std::to_string(data[field.offset]);
      if (field.offset == kPayloadLengthOffset) row.value += ": declares " + std::to_string(declaredLength(data)) + " bytes";
    }
    rows.push_back(std::move(row));
    next = field.offset + 1;
  }
  unnamed(kStaticSectionSize);
}

// The field's value; the buffer holds all four of its bytes.
std::string fieldValue(const PayloadFieldDescription& field, const std::uint8_t* data) {
  const std::uint32_t offset = offsetOf(field.field);
  switch (field.encoding) {
    case FieldEncoding::FirstByte: return std::to_string(data[offset]);
    case FieldEncoding::Float32: {
      const float value = fieldFloat(data, offset);
      return foundation::floatText(value) + (*field.unit != '\0' ? std::string(" ") + field.unit : "");
    }
    case FieldEncoding::Uninterpreted: return "not read";
  }
  return {};
}

}  // namespace

std::vector<WireRow> wireRows(const std::uint8_t* data, std::size_t size) {
  std::vector<WireRow> rows;
  staticRows(data, size, rows);
  // Without the length byte the declared length cannot be read, so the rows end with the static
  // section.
  if (size <= kPayloadLengthOffset) return rows;
  const std::uint32_t declared = declaredLength(data);
  std::uint32_t end = kStaticSectionSize;  // of the last field carried
  for (const PayloadFieldDescription& field : kPayloadFields) {
    const std::uint32_t offset = offsetOf(field.field);
    // Stops at the first field the declared length does not cover; declared bytes after the last
    // field shown become one summed row below.
    if (!fieldPresent(offset, declared)) break;
    WireRow row = run(data, size, offset, offset + kFieldWidth, field.name);
    if (size >= offset + kFieldWidth) row.value = fieldValue(field, data);
    rows.push_back(std::move(row));
    end = offset + kFieldWidth;
  }
  if (declared > end) rows.push_back(run(data, size, end, declared, "(summed, not read)"));
  if (size > declared) {
    // The size is capped before the cast so that a huge buffer cannot wrap round to a small 32-bit
    // end.
    WireRow tail = run(data, size, declared, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xffffffffu)),
                       "(after declared length)");
    rows.push_back(std::move(tail));
  }
  return rows;
}

std::string lengthsAndSum(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  if (size < kStaticSectionSize)
    return bytes + ", under the " + std::to_string(kStaticSectionSize) + " of the static section";
  const std::uint32_t declared = declaredLength(data);
  std::string text = bytes + ", declares " + std::to_string(declared) + " (payload_length " +
                     std::to_string(data[kPayloadLengthOffset]) + " + " + std::to_string(kStaticSectionSize) + ")";
  // Must precede the checksum, which runs over the declared length and would otherwise read past
  // the end of a short buffer.
  if (judgeLength(data, size) == Verdict::ShorterThanDeclared) return text;
  const std::uint8_t sum = checksumOf(data, declared);
  // The range is worded inclusively, hence declared - 1. The expected sum is 0, so "not 0x00" is
  // added for other results only.
  return text + "; the 8-bit sum of bytes " + std::to_string(kChecksumStartOffset) + " to " +
         std::to_string(declared - 1) + " is " + hexByte(sum) + (sum == 0 ? "" : ", not 0x00");
}

// The verdict is taken as given, while the numbers are worked out afresh from data, so both must
// belong to the same packet.
std::string verdictWithNumbers(protocol::Verdict verdict, const std::uint8_t* data, std::size_t size) {
  const std::string words = verdictText(verdict);
  return (verdict == protocol::Verdict::Accepted ? words : "rejected, " + words) + ": " + lengthsAndSum(data, size);
}

}  // namespace kestrovalin::rilohost
