/*
 * Labels a packet by its index, adding x when the axis is time: "packet 7 at 0.250000 s".
 */
#include <kestrovalin/report/packet_list.h>

#include <kestrovalin/report/text.h>

namespace kestrovalin::report {

std::string packetLabel(std::uint64_t index, double x, bool timeAxis) {
  std::string text = "packet " + std::to_string(index);
  if (timeAxis) text += formatted(" at %.6f s", x);
  return text;
}

}  // namespace kestrovalin::report
