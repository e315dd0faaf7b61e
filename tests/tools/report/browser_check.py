#!/usr/bin/env python3
"""Renders a report in headless Chromium and checks it the way a reader sees it.

Drives Chromium over its DevTools protocol on a pipe (no port is opened), in a
new empty profile, loads the report from its file, and checks:
  - no console error, no uncaught exception, no error logged by the browser
    (a blocked load included), and no request for anything but the file;
  - every part of the report is present, each plot has a drawn path with
    points, the summary table equals the given terminal summary line by line,
    and the warnings carry the expected counts;
  - moving the pointer over the middle of the first time plot shows a
    read-out of the value there (the page's one script, allowed by its hash);
  - on request, plots drawn flat (a series within one pixel, a camera path a
    point) or continuous (no step between successive points of more than a
    twentieth of the plot's height), and the switch marks of the angle plots
    in agreement with the listing of the switches;
then writes a PNG screenshot of the page.

Exit status 0 when every check passes, 1 otherwise (each failure printed).
"""
import argparse
import base64
import json
import os
import re
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE_SECONDS = 60.0

BROWSER_FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]

# Collected in the page: the parts, the plots and their paths, the summary
# table, the warnings' counts, and whether each drawing has a size.
DOM_QUERY = r"""
(() => {
  const parts = ['header', 'summary', 'plots', 'warnings', 'truth']
    .filter(id => document.getElementById(id) !== null);
  const plots = [...document.querySelectorAll('figure.plot')].map(f => {
    const path = f.querySelector('path.series, path.hist');
    const d = path ? path.getAttribute('d') : '';
    const svg = f.querySelector('svg');
    const box = svg ? svg.getBoundingClientRect() : {width: 0, height: 0};
    // Successive points of the path, in screen pixels.
    const scale = svg && svg.viewBox.baseVal.height > 0 ? box.height / svg.viewBox.baseVal.height : 0;
    const ys = [];
    let x = 0, y = 0;
    for (const [, op, args] of d.matchAll(/([MLV])([^MLV]*)/g)) {
      const n = args.trim().split(/[ ,]+/).map(Number);
      if (op === 'V') y = n[0]; else { x = n[0]; y = n[1]; }
      ys.push(y * scale);
    }
    let step = 0;
    for (let i = 1; i < ys.length; i++) step = Math.max(step, Math.abs(ys[i] - ys[i - 1]));
    const extent = path ? path.getBBox() : {width: 0, height: 0};
    return {id: f.id, points: (d.match(/[MLV]/g) || []).length,
            drawn: box.width > 0 && box.height > 0,
            length: path && path.getTotalLength ? path.getTotalLength() : 0,
            width: extent.width * scale, height: extent.height * scale,
            plotHeight: svg && svg.dataset.y ? Math.abs(svg.dataset.y.split(' ').map(Number)[2] -
                                                        svg.dataset.y.split(' ').map(Number)[3]) * scale : 0,
            step: step,
            switches: f.dataset.switches === undefined ? null : Number(f.dataset.switches),
            switchMarks: f.querySelectorAll('polygon.switch').length};
  });
  const summary = [...document.querySelectorAll('#summary-table tr')].map(r =>
    [r.querySelector('th').textContent, r.querySelector('td').textContent]);
  const warnings = {};
  for (const w of document.querySelectorAll('section.warning')) warnings[w.id] = Number(w.dataset.count);
  const strip = document.getElementById('plot-events');
  return JSON.stringify({parts, plots, summary, warnings, strip: strip !== null,
                         title: document.title, height: document.documentElement.scrollHeight});
})()
"""


# The middle of the first time plot's drawing area, in viewport pixels,
# after scrolling it into view.
READOUT_POINT = r"""
(() => {
  const svg = document.querySelector('svg[data-x]');
  if (!svg) return JSON.stringify(null);
  svg.scrollIntoView({block: 'center'});
  const X = svg.dataset.x.split(' ').map(Number), Y = svg.dataset.y.split(' ').map(Number);
  const box = svg.getBoundingClientRect(), scale = box.width / svg.viewBox.baseVal.width;
  return JSON.stringify({x: box.left + (X[2] + X[3]) / 2 * scale, y: box.top + (Y[2] + Y[3]) / 2 * scale});
})()
"""
READOUT_TEXT = "(() => { const t = document.querySelector('svg[data-x] text.readout'); return t ? t.textContent : null; })()"


class Browser:
    """Chromium with its DevTools protocol on file descriptors 3 and 4."""

    def __init__(self, chromium, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        flags = list(BROWSER_FLAGS) + ["--user-data-dir=" + profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run its sandbox as root

        def child_pipes():
            # Copies first: either end may itself be descriptor 3 or 4.
            reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self._process = subprocess.Popen([chromium] + flags + ["about:blank"], preexec_fn=child_pipes,
                                         close_fds=False, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no answer from Chromium before the deadline")
            ready, _, _ = select.select([self._from_browser], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its protocol pipe: " + self.stderr_tail())
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, deadline=None):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = deadline or time.monotonic() + DEADLINE_SECONDS
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, deadline):
        """Returns the first event `method` (already received or still to come)."""
        for event in self.events:
            if event.get("method") == method:
                return event
        while True:
            event = self._read_message(deadline)
            self.events.append(event)
            if event.get("method") == method:
                return event

    def drain(self, seconds):
        """Collects events for a short while: late console messages."""
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self._read_message(deadline))
        except TimeoutError:
            pass

    def stderr_tail(self):
        return "(exit status %s)" % self._process.poll()

    def close(self):
        try:
            self.call("Browser.close", deadline=time.monotonic() + 10)
        except Exception:
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)


def summary_rows(text):
    """The lines of a terminal summary as (label, text): "  label: text", and
    a sender's "  ADDRESS   N datagrams, ..." under its whole address."""
    rows = []
    for line in text.splitlines():
        if not line.startswith("  "):
            continue
        field = re.match(r"  ([^:]+?):\s+(.*)$", line)
        entry = re.match(r"  (.+?) +(\d+ datagrams.*)$", line)
        if field:
            rows.append([field.group(1), field.group(2)])
        elif entry:
            rows.append([entry.group(1), entry.group(2)])
        else:
            rows.append(["", line.strip()])
    return rows


def find_chromium(given):
    for candidate in [given, os.environ.get("KV_CHROMIUM"), shutil.which("chromium"),
                      shutil.which("chromium-browser")]:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def check(args):
    failures = []
    chromium = find_chromium(args.chromium)
    if chromium is None:
        return ["Chromium not found: install Debian's chromium (./project.sh setup) or set KV_CHROMIUM"]
    report = pathlib.Path(args.report).resolve()
    url = report.as_uri()
    profile = tempfile.mkdtemp(prefix="kv-report-browser-")
    browser = Browser(chromium, profile)
    try:
        deadline = time.monotonic() + DEADLINE_SECONDS
        target = browser.call("Target.createTarget", {"url": "about:blank"}, deadline=deadline)["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Network", "Page"):
            browser.call(domain + ".enable", session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1100, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session=session)
        browser.events.clear()
        started = time.monotonic()
        navigation = browser.call("Page.navigate", {"url": url}, session=session)
        if navigation.get("errorText"):
            failures.append("loading %s failed: %s" % (url, navigation["errorText"]))
        browser.wait_for("Page.loadEventFired", deadline)
        loaded = time.monotonic() - started
        result = browser.call("Runtime.evaluate", {"expression": DOM_QUERY, "returnByValue": True},
                              session=session)
        page = json.loads(result["result"]["value"])
        point = json.loads(browser.call("Runtime.evaluate", {"expression": READOUT_POINT, "returnByValue": True},
                                        session=session)["result"]["value"])
        readout = None
        if point is not None:
            browser.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": point["x"], "y": point["y"]},
                         session=session)
            readout = browser.call("Runtime.evaluate", {"expression": READOUT_TEXT, "returnByValue": True},
                                   session=session)["result"].get("value")
            browser.call("Runtime.evaluate", {"expression": "window.scrollTo(0, 0)"}, session=session)
        metrics = browser.call("Page.getLayoutMetrics", session=session)
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        height = size["height"] if args.full_page else min(size["height"], args.screenshot_height)
        shot = browser.call("Page.captureScreenshot",
                            {"format": "png", "captureBeyondViewport": True,
                             "clip": {"x": 0, "y": 0, "width": size["width"], "height": height, "scale": 1}},
                            session=session)
        pathlib.Path(args.screenshot).write_bytes(base64.b64decode(shot["data"]))
        browser.drain(0.3)
        if args.timing:
            print("loaded in %.3f s (navigation to load event)" % loaded)
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)

    for event in browser.events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            failures.append("console error: " + json.dumps(params.get("args")))
        elif method == "Runtime.exceptionThrown":
            failures.append("uncaught exception: " + json.dumps(params.get("exceptionDetails")))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            failures.append("browser error: " + params["entry"].get("text", ""))
        elif method == "Network.requestWillBeSent":
            requested = params["request"]["url"]
            if requested != url:
                failures.append("request outside the file: " + requested)

    for part in ["header", "summary", "plots", "warnings"] + (["truth"] if args.truth else []):
        if part not in page["parts"]:
            failures.append("part missing: #" + part)
    if not args.truth and "truth" in page["parts"]:
        failures.append("a truth section without a truth file")
    plots = {p["id"]: p for p in page["plots"]}
    for plot in args.plots.split(","):
        p = plots.get(plot)
        if p is None:
            failures.append("plot missing: #" + plot)
        elif p["points"] < 2 or not p["drawn"]:
            failures.append("plot #%s has no drawn path with points: %s" % (plot, json.dumps(p)))
    if not readout:
        failures.append("no hover read-out over the first time plot: %r" % readout)
    if not page["strip"]:
        failures.append("the event strip is missing")
    expected_summary = summary_rows(pathlib.Path(args.summary).read_text())
    if not expected_summary:
        failures.append("the terminal summary given has no lines")
    if page["summary"] != expected_summary:
        failures.append("summary table differs from the terminal summary:\n  page:     %s\n  terminal: %s"
                        % (page["summary"], expected_summary))
    for plot in filter(None, (args.flat or "").split(",")):
        p = plots.get(plot)
        if p is None:
            failures.append("plot missing: #" + plot)
        elif p["plotHeight"] > 0 and p["height"] > 1.0:
            failures.append("plot #%s is not flat: its series spans %.1f px" % (plot, p["height"]))
        elif p["plotHeight"] == 0 and (p["height"] > 2.0 or p["width"] > 2.0):
            failures.append("path #%s is no point: %.1f by %.1f px" % (plot, p["width"], p["height"]))
    for plot in filter(None, (args.continuous or "").split(",")):
        p = plots.get(plot)
        if p is None:
            failures.append("plot missing: #" + plot)
        elif not p["plotHeight"] > 0 or p["step"] > p["plotHeight"] / 20:
            failures.append("plot #%s is not continuous: a step of %.1f px in a plot %.1f px high"
                            % (plot, p["step"], p["plotHeight"]))
    switches = page["warnings"].get("warn-angle-switches")
    for p in page["plots"]:
        if p["switches"] is None:
            continue
        if p["switches"] != switches:
            failures.append("plot #%s marks %d switches, the warning lists %s" % (p["id"], p["switches"], switches))
        if (p["switchMarks"] > 0) != (p["switches"] > 0):
            failures.append("plot #%s: %d switch marks for %d switches" % (p["id"], p["switchMarks"], p["switches"]))
    for expectation in args.expect or []:
        name, op, value = (expectation.partition(">")[0], ">", expectation.partition(">")[2]) \
            if ">" in expectation else (expectation.partition("=")[0], "=", expectation.partition("=")[2])
        count = page["warnings"].get(name)
        if count is None:
            failures.append("warning missing: #" + name)
        elif (op == "=" and count != int(value)) or (op == ">" and not count > int(value)):
            failures.append("warning #%s counts %d, expected %s%s" % (name, count, op, value))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", required=True, help="the HTML report")
    parser.add_argument("--summary", required=True, help="the run's terminal summary (standard error)")
    parser.add_argument("--screenshot", required=True, help="the PNG to write")
    parser.add_argument("--chromium", help="the browser (default: KV_CHROMIUM, or chromium on PATH)")
    parser.add_argument("--plots", default="plot-posx,plot-posy,plot-posz,plot-top-view,plot-side-view,plot-pan,plot-tilt,"
                        "plot-roll,plot-fovX,plot-fovY,plot-zoom,plot-focus,plot-iris,plot-inter-arrival,"
                        "plot-interval-histogram", help="plot ids that must hold a path with points")
    parser.add_argument("--truth", action="store_true", help="the report must hold the truth comparison")
    parser.add_argument("--expect", action="append", help="a warning's count: ID=N or ID>N")
    parser.add_argument("--flat", help="plot ids whose series must be flat (a path plot: a point)")
    parser.add_argument("--continuous", help="plot ids whose series must have no step of a twentieth of their height")
    parser.add_argument("--full-page", action="store_true", help="screenshot the whole page")
    parser.add_argument("--screenshot-height", type=int, default=1800)
    parser.add_argument("--timing", action="store_true", help="print the time to the load event")
    args = parser.parse_args()
    failures = check(args)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("report checked in Chromium: %s; screenshot %s" % (args.report, args.screenshot))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
