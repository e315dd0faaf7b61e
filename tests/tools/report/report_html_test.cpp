// The HTML of the report: its parts, self-containment, escaping, axis ticks,
// the extremes kept through the reduction, and its size for a long take.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <kestrovalin/report/take_html.h>
#include "published_names.h"
#include "svg_axes.h"

namespace kestrovalin::report {
namespace {

// Values are passed by position in this list. The tests below write posx at 5 and pan, tilt and
// roll at 8, 9 and 10, so a change of the published order has to be followed there.
const std::vector<std::string> kNames = publishedNames();

// The quotes and tags in the plugin name and the source are there for the escaping test, which
// looks for their escaped forms.
RunInfo runInfo() {
  RunInfo run;
  run.command = "replay";
  run.pluginPath = "build/linux/plugin/libkestrovalin.so";
  run.pluginName = "Kest <b>&</b>";
  run.interfaceVersion = "1.2.3.4";
  run.sourceKind = "capture";
  run.source = "takes/\"studio\".pcap";
  run.date = "2026-12-22 17:00:00 UTC";
  run.toolVersion = "0.1.0";
  return run;
}

// Adds to `take` the accepted packet of full length `index`, at `time`,
// with `values`.
void addPacket(Take& take, std::uint64_t index, double time, const std::vector<float>& values) {
  // The view only points at `values`, so the vector has to stay alive through add() and hold one
  // float for each name in kNames.
  PacketView p;
  p.index = index;
  p.time = time;
  p.declaredLength = 102;
  p.values = values.data();
  take.add(p);
}

// A take of `packets` accepted packets at 60 Hz: an orbit with one spike in
// posx at packet `spikeAt`.
Take orbit(std::uint64_t packets, std::uint64_t spikeAt, float spike) {
  // A `spikeAt` at or beyond `packets` gives an orbit without a spike, as with 1000 for a take of
  // 600.
  Take take(kNames);
  std::vector<float> values(kNames.size(), 0.0f);
  for (std::uint64_t i = 0; i < packets; ++i) {
    const double t = static_cast<double>(i) / 60.0;
    values[5] = static_cast<float>(400.0 * std::cos(t / 10.0));
    values[6] = static_cast<float>(400.0 * std::sin(t / 10.0));
    values[7] = 200.0f;
    values[8] = static_cast<float>(std::fmod(t * 36.0, 360.0) - 180.0);
    values[18] = 40.0f;
    values[19] = 24.0f;
    if (i == spikeAt) values[5] = spike;
    addPacket(take, i, 1.7e9 + t, values);
  }
  return take;
}

// The y values of an SVG path's "d" in order: the second number of each M
// or L pair and the number of each V.
std::vector<double> pathYs(const std::string& d) {
  // Each turn takes one command letter and its number; for M and L a second number replaces the
  // first. "M3 40V7L9 12" gives 40, 7, 12. The numbers of a pair must be separated by white space,
  // not a comma, since strtod stops at one. A letter without a number, such as a closing Z, ends
  // the reading.
  std::vector<double> ys;
  const char* p = d.c_str();
  while (*p != '\0') {
    const char command = *p++;
    char* end = nullptr;
    double value = std::strtod(p, &end);
    if (end == p) break;
    p = end;
    if (command == 'M' || command == 'L') {
      value = std::strtod(p, &end);
      p = end;
    }
    ys.push_back(value);
  }
  return ys;
}

// The closing quote after the id keeps a name from matching a longer one that begins with it. An
// absent figure gives an empty string, which pathOf() and pathYs() turn into an empty list, so the
// size checks fail with the plot's name.
std::string figure(const std::string& html, const std::string& id) {
  const std::size_t start = html.find("<figure class=\"plot\" id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  return html.substr(start, html.find("</figure>", start) - start);
}

// Only the first series path of the figure is read. The space in front of `d` keeps the search
// from stopping at an `id` attribute, and the 4 skips the space, the letter, the equals sign and
// the quote.
std::string pathOf(const std::string& figureHtml) {
  const std::size_t path = figureHtml.find("<path class=\"series\"");
  if (path == std::string::npos) return {};
  const std::size_t start = figureHtml.find(" d=\"", path);
  if (start == std::string::npos) return {};
  return figureHtml.substr(start + 4, figureHtml.find('"', start + 4) - start - 4);
}

TEST(ReportHtml, HoldsEveryPartAndEveryPlotHasAPath) {
  const Take take = orbit(600, 1000, 0.0f);
  const std::string html = renderReport(take, runInfo(), {{"packets", "600 read, 600 accepted, 0 rejected"}});
  for (const char* id : {"id=\"header\"", "id=\"summary\"", "id=\"plots\"", "id=\"warnings\"", "id=\"warn-angle-jumps\"",
                         "id=\"warn-short-packets\"", "id=\"warn-non-finite\"", "id=\"warn-gaps\"", "id=\"plot-events\""})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  EXPECT_EQ(html.find("id=\"truth\""), std::string::npos);  // no truth given
  for (const char* plot : {"plot-posx", "plot-posy", "plot-posz", "plot-top-view", "plot-side-view", "plot-pan", "plot-tilt", "plot-roll",
                           "plot-fovX", "plot-fovY", "plot-zoom", "plot-focus", "plot-iris", "plot-inter-arrival"}) {
    const std::string d = pathOf(figure(html, plot));
    EXPECT_GE(pathYs(d).size(), 2u) << plot;
  }
  EXPECT_NE(html.find("<th>packets</th><td>600 read, 600 accepted, 0 rejected</td>"), std::string::npos);
}

TEST(ReportHtml, LoadsNothingAndEscapesEveryText) {
  const Take take = orbit(100, 1000, 0.0f);
  const std::string html = renderReport(take, runInfo(), {{"a<b", "x & y"}});
  // These strings may not occur anywhere in the page, plain text included, so the run information
  // and the summary rows given here must not contain them either.
  for (const char* external : {"http:", "https:", "src=", "href=", "url(", "@import", "<link"})
    EXPECT_EQ(html.find(external), std::string::npos) << external;
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
  // One inline script (the hover read-out), allowed by its hash alone.
  const std::size_t script = html.find("<script");
  ASSERT_NE(script, std::string::npos);
  EXPECT_EQ(html.compare(script, 8, "<script>"), 0) << "no attributes, so no source";
  EXPECT_EQ(html.find("<script", script + 1), std::string::npos);
  EXPECT_NE(html.find("script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(html.find("'unsafe-inline'; script-src 'unsafe"), std::string::npos);
  EXPECT_EQ(html.find("'unsafe-eval'"), std::string::npos);
  EXPECT_NE(html.find("Kest &lt;b&gt;&amp;&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("takes/&quot;studio&quot;.pcap"), std::string::npos);
  EXPECT_NE(html.find("<th>a&lt;b</th><td>x &amp; y</td>"), std::string::npos);
  // This holds only while the report uses no bold tag in its own markup.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

// A static camera whose values carry noise of the size of float rounding:
// roll flips between 180 and -180, and the capture times jitter by 1 µs.
Take staticCamera() {
  Take take(kNames);
  std::vector<float> values(kNames.size(), 0.0f);
  for (std::uint64_t i = 0; i < 200; ++i) {
    // The remainder repeats every 13 packets, so the noise is the same on each run. Packet 1 gives
    // 2/13 - 0.5, below zero, and a roll of 180; packet 4 gives 8/13 - 0.5, above zero, and -180.
    const float noise = static_cast<float>(i * 7919 % 13) / 13.0f - 0.5f;  // in [-0.5, 0.5)
    values[5] = 3e-5f + 1e-4f * noise;
    values[6] = 150.0f + 6e-5f * noise;
    values[7] = 500.0f + 6e-5f * noise;
    values[8] = -170.0f + 1.5e-5f * noise;
    values[9] = -175.0f - 1.5e-5f * noise;
    values[10] = noise < 0.0f ? 180.0f : -180.0f;
    values[18] = 40.0f;
    values[19] = 23.14f;
    addPacket(take, i, 1.7e9 + static_cast<double>(i) / 50.0 + 1e-6 * noise, values);
  }
  return take;
}

TEST(ReportHtml, RoundingNoiseDrawsFlatLinesAndAPoint) {
  const std::string html = renderReport(staticCamera(), runInfo(), {});
  for (const char* plot : {"plot-posx", "plot-posy", "plot-posz", "plot-top-view", "plot-side-view", "plot-pan",
                           "plot-tilt", "plot-roll", "plot-inter-arrival"}) {
    const std::vector<double> ys = pathYs(pathOf(figure(html, plot)));
    ASSERT_GE(ys.size(), 2u) << plot;
    const auto [low, high] = std::minmax_element(ys.begin(), ys.end());
    // Half a pixel is the limit for roll too, so its flips between 180 and -180 have to be drawn
    // as one level, and an axis must not be stretched to fit the noise.
    EXPECT_LE(*high - *low, 0.5) << plot << ": the noise spans " << *high - *low << " px";
  }
}

TEST(ReportHtml, AnglePlotsAreContinuousAndMarkEverySwitch) {
  // pan turning at 36°/s, published in [-180, 0] with the equivalent triple.
  Take take(kNames);
  std::vector<float> values(kNames.size(), 0.0f);
  for (std::uint64_t i = 0; i < 1200; ++i) {
    const double t = static_cast<double>(i) / 60.0;
    // Pan runs over [-180, 180) and its positive half is replaced by the equivalent triple: pan -
    // 180, 180 - tilt, roll + 180. After 1 s, 36, -5, 0 becomes -144, -175, 180, where 185 is
    // written as -175.
    double pan = std::fmod(36.0 * t + 180.0, 360.0) - 180.0, tilt = -5.0, roll = 0.0;
    if (pan > 0.0) {
      pan -= 180.0;
      tilt = -175.0;
      roll = 180.0;
    }
    values[8] = static_cast<float>(pan);
    values[9] = static_cast<float>(tilt);
    values[10] = static_cast<float>(roll);
    addPacket(take, i, 1.7e9 + t, values);
  }
  ASSERT_EQ(take.angleSwitches().total(), 4u);  // pan through 0, 180, 360 and 540 in 20 s
  const std::string html = renderReport(take, runInfo(), {});
  for (const char* plot : {"plot-pan", "plot-tilt", "plot-roll"}) {
    const std::string f = figure(html, plot);
    const std::vector<double> ys = pathYs(pathOf(f));
    ASSERT_GE(ys.size(), 2u) << plot;
    double step = 0.0;
    // Pan moves 0.6° per packet, so a switch of 180° left in the drawn line would show as a step
    // far larger than its neighbours.
    for (std::size_t i = 1; i < ys.size(); ++i) step = std::max(step, std::fabs(ys[i] - ys[i - 1]));
    EXPECT_LT(step, 2.0) << plot;
    EXPECT_NE(f.find("data-switches=\"4\""), std::string::npos) << plot;
    std::size_t marks = 0;
    for (std::size_t at = f.find("class=\"switch\""); at != std::string::npos; at = f.find("class=\"switch\"", at + 1))
      ++marks;
    EXPECT_EQ(marks, 4u) << plot;
  }
  // A change to the equivalent triple is listed as a switch and must not be counted as a jump too.
  EXPECT_NE(html.find("id=\"warn-angle-jumps\" data-count=\"0\""), std::string::npos);
  EXPECT_NE(html.find("id=\"warn-angle-switches\" data-count=\"4\""), std::string::npos);
}

TEST(ReportHtml, OneHourAt60HzStaysSmallAndKeepsASinglePacketSpike) {
  constexpr std::uint64_t kPackets = 216000;
  const Take take = orbit(kPackets, 123457, 5000.0f);
  const std::string html = renderReport(take, runInfo(), {});
  EXPECT_LT(html.size(), 5u * 1000 * 1000);
  const std::string posx = figure(html, "plot-posx");
  EXPECT_NE(posx.find("largest 5000 cm"), std::string::npos);
  // The spike's pixel is the path's highest point, far above the orbit's.
  const std::vector<double> ys = pathYs(pathOf(posx));
  ASSERT_FALSE(ys.empty());
  // SVG y grows downwards, so the highest point on the page has the smallest y. After sorting,
  // rest[1] is the next highest, which belongs to the orbit if the spike is a single point.
  const double top = *std::min_element(ys.begin(), ys.end());
  std::vector<double> rest = ys;
  std::sort(rest.begin(), rest.end());
  EXPECT_LT(top, 16.0);
  EXPECT_GT(rest[1], 100.0) << "only one point may reach the spike";
  EXPECT_NE(html.find("min:s"), std::string::npos);  // an hour reads in minutes
  EXPECT_NE(html.find(">50:00<"), std::string::npos);
}

TEST(ReportHtml, ListingsShowTheFirstTwentyAndHowManyMore) {
  Take take(kNames);
  std::vector<float> values(kNames.size(), 0.0f);
  for (std::uint64_t i = 0; i < 45; ++i) {
    // Pan changes by 180° while tilt and roll stay 0, so these are real jumps and not equivalent
    // triples. 45 packets have 44 changes between them: 20 listed and 24 more.
    values[8] = i % 2 == 0 ? -180.0f : 0.0f;
    // Without a usable time the plots have to fall back to the packet index, which the last check
    // looks for.
    addPacket(take, i, NAN, values);
  }
  const std::string html = renderReport(take, runInfo(), {});
  const std::size_t start = html.find("id=\"warn-angle-jumps\"");
  const std::string section = html.substr(start, html.find("</section>", start) - start);
  EXPECT_NE(section.find("data-count=\"44\""), std::string::npos);
  std::size_t items = 0;
  for (std::size_t at = section.find("<li>"); at != std::string::npos; at = section.find("<li>", at + 1)) ++items;
  EXPECT_EQ(items, 20u);
  EXPECT_NE(section.find("and 24 more"), std::string::npos);
  EXPECT_NE(html.find("packet index"), std::string::npos);
}

// `wanted` guides the step and does not limit the count: for -179.9 to 179.9 a wanted 5 gives
// steps of 50 and 7 ticks. An empty range or a NaN bound gives no ticks.
TEST(ReportHtml, NiceTicksAreRoundAndInsideTheRange) {
  const struct {
    double low, high;
    int wanted;
    std::vector<double> ticks;
  } cases[] = {
      {0, 10, 5, {0, 2, 4, 6, 8, 10}},
      {-179.9, 179.9, 5, {-150, -100, -50, 0, 50, 100, 150}},
      {0.31, 0.37, 5, {0.31, 0.32, 0.33, 0.34, 0.35, 0.36, 0.37}},
      {0, 3599.98, 8, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500}},
      {4, 4, 5, {}},
      {0, NAN, 5, {}},
  };
  for (const auto& c : cases) {
    const std::vector<double> ticks = niceTicks(c.low, c.high, c.wanted);
    // The sizes have to agree before the loop, which indexes the expected ticks by the position in
    // the computed ones.
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low << " " << c.high;
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12);
  }
}

}  // namespace
}  // namespace kestrovalin::report
