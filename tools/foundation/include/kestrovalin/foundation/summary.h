#pragma once
// A run's summary as data: rows of a label and a text, in the order they are
// shown. The terminal renderer is here; the HTML report renders the same rows
// as its summary table.
#include <cstdio>
#include <string>
#include <vector>

namespace kestrovalin::foundation {

struct SummaryRow {
  enum class Kind {
    Field,  // "label: text"
    Entry,  // one item of the list the Field above it heads (a sender): its label is the item's name, whole
  };
  std::string label;
  std::string text;
  Kind kind = Kind::Field;
};

using SummaryRows = std::vector<SummaryRow>;

// Column of a Field's text on the terminal: the label and its colon are
// padded to `labelWidth` characters, then one space.
constexpr int kSummaryLabelWidth = 14;
// An Entry's name is padded to this many characters, then one space.
constexpr int kSummaryEntryWidth = 22;

// The rows as the terminal shows them, each line indented by two spaces and
// ended by a newline.
std::string summaryText(const SummaryRows& rows, int labelWidth = kSummaryLabelWidth);

// Writes summaryText(rows, labelWidth) to `to`.
void writeSummary(std::FILE* to, const SummaryRows& rows, int labelWidth = kSummaryLabelWidth);

}  // namespace kestrovalin::foundation
