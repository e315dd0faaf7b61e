/*
 * Maps each event to its display text: rejections borrow the protocol's own verdict wording, while
 * packet_number events are worded here.
 */
#include <kestrovalin/report/packet_view.h>

namespace kestrovalin::report {

const char* eventText(Event event) noexcept {
  using protocol::Verdict;
  switch (event) {
    case Event::StaticSection: return verdictText(Verdict::ShorterThanStaticSection);
    case Event::ShorterThanDeclared: return verdictText(Verdict::ShorterThanDeclared);
    case Event::BadChecksum: return verdictText(Verdict::BadChecksum);
    case Event::NumberGap: return "packet_number gap";
    case Event::NumberRepeat: return "packet_number repeat";
    case Event::NumberOutOfOrder: return "packet_number out of order";
  }
  // Reached only by a value outside the cases above.
  return "?";
}

}  // namespace kestrovalin::report
