// The frame and the shared sections of the report pages: the document head
// with its style and Content-Security-Policy, the header table, the summary
// table, listings of packets under a titled count, and the end of the page
// with the hover read-out. Private to the report library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <kestrovalin/foundation/summary.h>
#include <kestrovalin/report/packet_list.h>

namespace kestrovalin::report {

// Line colours of the plots, used in turn.
inline constexpr const char* kPlotColours[] = {"#2b6cb0", "#c05621", "#2f855a", "#6b46c1", "#b83280", "#2c7a7b"};

// The document up to and including the opening body tag, titled `title`:
// nothing may load from anywhere, only the inline style applies and only the
// read-out script runs.
std::string pageHead(const std::string& title);

// The header: `heading` as the page's h1 over a table of (label, value).
std::string headerSection(const std::string& heading, const std::vector<std::pair<std::string, std::string>>& rows);

// The run's summary rows as the summary table; an Entry's row is indented.
std::string summarySection(const foundation::SummaryRows& summary);

// The entries of `list` as an ordered list, and how many more it counted;
// empty for an empty list.
std::string listing(const PacketList& list);

// A section `id` titled `title` with its `count` ("none" for 0) and `body`
// (HTML); `bad`: a count above 0 is a fault.
std::string warning(const std::string& id, const std::string& title, std::uint64_t count, const std::string& body,
                    bool bad = true);
// The warning of a listing: its total as the count, `intro` (HTML) above
// its entries.
std::string warning(const std::string& id, const std::string& title, const PacketList& list,
                    const std::string& intro = "", bool bad = true);

// The read-out script and the end of the document.
std::string pageEnd();

}  // namespace kestrovalin::report
