// The float format of the console lines against snprintf("%f") of the same C
// runtime on the same values (float_sample.h), with the portable harness of
// timing.h: for the Windows build under Wine, where Google Benchmark is not
// available. Prints ns per value of each and their ratio.
#include <cstdio>

#include <kestrovalin/log/float_format.h>

#include "float_sample.h"
#include "timing.h"

int main() {
  namespace kb = kestrovalin::bench;
  const std::vector<float>& values = kb::floatFormatSample();
  const kestrovalin::log::DecimalPoint point = kestrovalin::log::currentDecimalPoint();
  // Every text's last byte is summed, so that no formatting is optimised away.
  volatile unsigned sink = 0;
  const long count = static_cast<long>(values.size());
  const std::vector<kb::TimedBody> bodies = {
      {"formatFloat",
       [&] {
         char text[kestrovalin::log::kMaxFloatText];
         unsigned sum = 0;
         for (const float value : values) {
           sum += static_cast<unsigned char>(text[kestrovalin::log::formatFloat(value, text, point) - 1]);
         }
         sink = sink + sum;
       },
       count},
      {"snprintf(\"%f\")",
       [&] {
         char text[512];
         unsigned sum = 0;
         for (const float value : values) {
           const int size = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
           sum += static_cast<unsigned char>(text[size - 1]);
         }
         sink = sink + sum;
       },
       count},
  };
  const std::vector<double> ns = kb::medianNanosecondsPerItem(bodies, 9, 200);
  std::printf("float format, ns per value (median of 9 rounds, %ld values a run):\n", count);
  std::printf("  formatFloat:    %8.2f\n  snprintf(\"%%f\"): %8.2f\n  ratio:          %8.2f times faster\n", ns[0],
              ns[1], ns[1] / ns[0]);
  return 0;
}
