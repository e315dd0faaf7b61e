/*
 * Builds the HTML of a report page as strings, which a caller joins in order: the head, any
 * sections, then the end, which closes the body the head left open. Each function depends only on
 * its arguments and the constants here, so no state carries over between calls. Plain text such as
 * titles, labels and listed entries is escaped on its way in, while ids, bodies and intros go in
 * verbatim and must already be valid markup. The style sheet and the script are tied to the
 * sections by class names and data attributes, so a renamed class must change on both sides.
 */
#include "html_page.h"

#include <kestrovalin/report/text.h>

namespace kestrovalin::report {
namespace {

constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0 auto;max-width:1000px;padding:0 16px 40px;color:#1d2430;background:#fff}
h1{font-size:22px;margin:18px 0 6px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #d8dde6}
h3{font-size:15px;margin:16px 0 4px}
table{border-collapse:collapse}td,th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}
th{font-weight:600;color:#4a5568;white-space:nowrap}tr.entry th{font-weight:400;padding-left:1.5em}
figure{margin:6px 0 14px}figcaption{font-weight:600;margin-bottom:2px}
svg{display:block;max-width:100%;height:auto;background:#fbfcfe;border:1px solid #e3e7ee}
.axis{stroke:#8a94a6;stroke-width:1;fill:none}.grid{stroke:#e6e9f0;stroke-width:1}
.tick{font-size:11px;fill:#4a5568}.label{font-size:12px;fill:#1d2430}
.series{fill:none;stroke-width:1.3;stroke-linejoin:round;stroke-linecap:round}
.hist{stroke:#2b6cb0;fill:#90cdf4;stroke-width:1}
.mark{fill:#c53030}.switch{fill:#6b46c1}.start{fill:#2f855a}.end{fill:#c53030}
.readout{font-size:12px;fill:#1d2430;paint-order:stroke;stroke:#fff;stroke-width:3px}
.note{color:#4a5568}.ok{color:#2f855a}.bad{color:#c53030;font-weight:600}
ol{margin:4px 0 4px 22px;padding:0}li{font-family:ui-monospace,monospace;font-size:12.5px}
)";

// Hover read-out of the time plots: the value under the pointer, from each
// plot's data-x and data-y scales (data low, data high, pixel from, pixel
// to). The page reads the same without it. Allowed by its SHA-256 alone in
// the page's Content-Security-Policy: kReadoutScriptHash must change with it
// (the browser test fails otherwise).
constexpr const char* kReadoutScript =
    "document.querySelectorAll('svg[data-x]').forEach(function(svg){"
    "var X=svg.dataset.x.split(' ').map(Number),Y=svg.dataset.y.split(' ').map(Number);"
    "var tip=document.createElementNS(svg.namespaceURI,'text');"
    "tip.setAttribute('class','readout');tip.setAttribute('x',X[2]+6);"
    "tip.setAttribute('y',Math.min(Y[2],Y[3])+14);svg.appendChild(tip);"
    "svg.addEventListener('mousemove',function(e){"
    "var p=svg.createSVGPoint();p.x=e.clientX;p.y=e.clientY;"
    "p=p.matrixTransform(svg.getScreenCTM().inverse());"
    "if(p.x<X[2]||p.x>X[3]||p.y<Math.min(Y[2],Y[3])||p.y>Math.max(Y[2],Y[3])){tip.textContent='';return;}"
    "var x=X[0]+(p.x-X[2])/(X[3]-X[2])*(X[1]-X[0]),y=Y[0]+(p.y-Y[2])/(Y[3]-Y[2])*(Y[1]-Y[0]);"
    "tip.textContent=(svg.dataset.xUnit==='index'?'index '+Math.round(x):x.toFixed(3)+' s')+': '"
    "+y.toPrecision(7)+' '+svg.dataset.yUnit;});"
    "svg.addEventListener('mouseleave',function(){tip.textContent='';});});";
// The digest covers every character between the script tags, so even an added space there makes
// the browser refuse to run the script.
constexpr const char* kReadoutScriptHash = "sha256-mTq0InzF/77hn0AztN5op08fnnuGEq31HywSH+cfzfI=";

}  // namespace

std::string pageHead(const std::string& title) {
  std::string out;
  // Reserves 1 MiB up front, so that sections appended to this same string need no reallocation
  // until it outgrows that.
  out.reserve(1 << 20);
  // The single quotes around the hash are part of the policy syntax; without them the browser
  // would not read it as a hash.
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src '" +
         std::string(kReadoutScriptHash) + "'\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<title>" + escapeHtml(title) + "</title><style>" + kStyle + "</style></head><body>\n";
  return out;
}

std::string headerSection(const std::string& heading, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out = "<header id=\"header\"><h1>" + escapeHtml(heading) + "</h1><table>";
  for (const auto& [label, value] : rows)
    out += "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(value) + "</td></tr>";
  out += "</table></header>\n";
  return out;
}

std::string summarySection(const foundation::SummaryRows& summary) {
  std::string out = "<section id=\"summary\"><h2>Summary</h2><table id=\"summary-table\">";
  // The conditional yields a plain character pointer, so it is wrapped in a string before the
  // concatenation. The class sits on the row because the style sheet indents through "tr.entry
  // th".
  for (const foundation::SummaryRow& r : summary)
    out += std::string(r.kind == foundation::SummaryRow::Kind::Entry ? "<tr class=\"entry\">" : "<tr>") + "<th>" +
           escapeHtml(r.label) + "</th><td>" + escapeHtml(r.text) + "</td></tr>";
  out += "</table></section>\n";
  return out;
}

std::string listing(const PacketList& list) {
  if (list.total() == 0) return "";
  std::string out = "<ol>";
  for (const PacketList::Entry& e : list.entries()) out += "<li>" + escapeHtml(e.text) + "</li>";
  out += "</ol>";
  // The total can exceed the entries kept: with 25 counted and 20 kept the note says "and 5 more".
  // The test also keeps the unsigned subtraction from wrapping.
  if (list.total() > list.entries().size())
    out += formatted("<p class=\"note\">and %llu more</p>",
                     static_cast<unsigned long long>(list.total() - list.entries().size()));
  return out;
}

std::string warning(const std::string& id, const std::string& title, std::uint64_t count, const std::string& body,
                    bool bad) {
  // A count of 0 takes the "ok" class whatever `bad` says; a count of 3 shows as "bad", or as
  // "note" when `bad` is false. The data-count attribute stays numeric even where the text reads
  // "none".
  return "<section class=\"warning\" id=\"" + id + "\" data-count=\"" + std::to_string(count) + "\"><h3>" +
         escapeHtml(title) + ": <span class=\"" + (count == 0 ? "ok" : bad ? "bad" : "note") + "\">" +
         (count > 0 ? std::to_string(count) : std::string("none")) + "</span></h3>" + body + "</section>\n";
}

std::string warning(const std::string& id, const std::string& title, const PacketList& list, const std::string& intro,
                    bool bad) {
  // Passes the total rather than the number of listed entries, so the heading stays right when the
  // listing is cut short.
  return warning(id, title, list.total(), intro + listing(list), bad);
}

// The script comes after all plots because it looks them up once, as it runs. It maps pixels
// linearly: with data-x "0 10 50 850", a pointer at 450 reads 5.000 s.
std::string pageEnd() { return std::string("<script>") + kReadoutScript + "</script>\n</body></html>\n"; }

}  // namespace kestrovalin::report
