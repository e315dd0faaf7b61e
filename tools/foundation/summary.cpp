/*
 * Lays out summary rows as indented lines, a padded label followed by its text, and writes them in
 * one piece.
 */
#include <kestrovalin/foundation/summary.h>

namespace kestrovalin::foundation {
namespace {

void pad(std::string& out, const std::string& text, int width) {
  out += text;
  // Width is counted in bytes, and longer text is kept whole: "Size:" at width 8 gets three
  // blanks, a ten-byte label none.
  for (int n = static_cast<int>(text.size()); n < width; ++n) out += ' ';
}

}  // namespace

std::string summaryText(const SummaryRows& rows, int labelWidth) {
  std::string out;
  for (const SummaryRow& row : rows) {
    out += "  ";
    if (row.kind == SummaryRow::Kind::Entry)
      pad(out, row.label, kSummaryEntryWidth);
    else
      pad(out, row.label + ":", labelWidth);
    out += ' ';
    out += row.text;
    out += '\n';
  }
  return out;
}

void writeSummary(std::FILE* to, const SummaryRows& rows, int labelWidth) {
  const std::string text = summaryText(rows, labelWidth);
  std::fwrite(text.data(), 1, text.size(), to);
}

}  // namespace kestrovalin::foundation
