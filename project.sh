#!/usr/bin/env bash
# Drives everything: installs what is missing, builds, tests, runs.
#
# usage: ./project.sh [-v] COMMAND
#
#   ./project.sh check       the quick loop: build and run the Linux, ASan/UBSan and Wine suites (no release builds)
#   ./project.sh test        build and run every test suite: Linux, Linux with ASan/UBSan and with TSan, Windows (under Wine);
#                            then the demo, and check that the release builds reproduce
#   ./project.sh demo        replay the bundled sample through the freshly built plugin (Linux and Wine),
#                            write build/demo-report.html and compare the two builds' CSVs
#   ./project.sh dll         build only kestrovalin.dll for deployment (build/windows-dll)
#   ./project.sh build       build both platforms without testing
#   ./project.sh bench       run the benchmarks and the instruction count (Linux), and the timings under Wine
#   ./project.sh package     build the release zip (Windows) and tar.gz (Linux) with SHA256SUMS in build/packages
#   ./project.sh reproduce   build the current commit twice in two folders and compare the shipped files
#   ./project.sh setup       only install the missing packages and fetch the libpcap source
#   ./project.sh --help      this text
#
#   -v   show everything: the compiler's, CMake's, ctest's and apt's output. Without it, that output goes
#        to build/logs/STAGE.log, and the end of the log is shown when a stage fails.
#
# check and test build the suites one after the other and run each suite's tests as soon as it is
# built, while the next builds, so that the suites run at the same time (with -v one after the other,
# so that their output does not mix). KV_JOBS=N (a positive whole number; default: every core) sets
# how many compilers run at once and how many tests each suite runs at once.
#
# Only setup uses the network: it installs the missing packages (apt-get) and fetches Debian's libpcap
# source once into build/libpcap-source; every later stage takes that copy. check, test and demo run
# their stages after setup with the network cut off (a network namespace of their own, unshare -n,
# with only the loopback interface), so each run shows that they need no network.
#
# On a fresh Debian 12 machine as root, missing packages are installed with
# apt-get. Not as root, the exact apt-get line is printed and the script stops.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
# This checkout: its build/ holds the logs and the one libpcap source cache,
# also while reproduce builds copies of the source elsewhere.
checkout="$root"
log_dir="$checkout/build/logs"
verbose=0

packages=(
  cmake make g++ binutils pkg-config libcli11-dev
  libeigen3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  dpkg-dev flex bison
  valgrind iproute2 tmux tshark tcpdump time
  python3 locales
  chromium
)

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
jobs="${KV_JOBS-$(nproc 2>/dev/null || echo 2)}"

log() { printf '== %s\n' "$*" >&2; }

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }

# A log's path as shown: relative to this checkout where it lies inside it.
shown_path() { printf '%s' "${1#"$checkout"/}"; }

# quietly LOG COMMAND...: runs COMMAND with its output appended to
# build/logs/LOG.log (on the terminal with -v). When COMMAND fails, shows the
# end of the log without make's progress lines. Returns COMMAND's status.
quietly() {
  local name="$1" status=0
  shift
  if [ "$verbose" -eq 1 ]; then
    "$@" || status=$?
    return "$status"
  fi
  mkdir -p "$log_dir"
  local file="$log_dir/$name.log"
  "$@" >>"$file" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    log "FAILED ($*, status $status); the end of $(shown_path "$file"):"
    grep -avE '^\[ *[0-9]+%\] ' "$file" | tail -n 40 | sed 's/^/   | /' >&2
  fi
  return "$status"
}

# Starts LOG afresh for a new run of its stage.
new_log() {
  mkdir -p "$log_dir"
  : >"$log_dir/$1.log"
}

# Locales the tests switch to: one whose decimal point is a comma.
locales=(de_DE.UTF-8)

install_packages() {
  local missing=() installed
  # One query for all: "name status" per package dpkg knows of.
  installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
  for p in "${packages[@]}"; do
    grep -qxF "$p install ok installed" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local line="apt-get update && apt-get install -y ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  $line" >&2
    exit 1
  fi
  log "installing from the network with apt-get: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  quietly setup apt-get update -q
  quietly setup apt-get install -y -q "${missing[@]}"
}

# Generates the missing ones of $locales the Debian way: listed in
# /etc/locale.gen (so that a later locale-gen keeps them), then locale-gen.
generate_locales() {
  local missing=() have
  have="$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')"
  for l in "${locales[@]}"; do
    local key
    key="$(printf '%s' "$l" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')"
    grep -qxF "$key" <<<"$have" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing locales: ${missing[*]}" >&2
    echo "Generate them as root with:" >&2
    for l in "${missing[@]}"; do
      echo "  echo '$l ${l##*.}' >> /etc/locale.gen" >&2
    done
    echo "  locale-gen" >&2
    exit 1
  fi
  log "generating locales: ${missing[*]}"
  for l in "${missing[@]}"; do
    grep -qxF "$l ${l##*.}" /etc/locale.gen 2>/dev/null || echo "$l ${l##*.}" >>/etc/locale.gen
  done
  quietly setup locale-gen
}

setup() {
  install_packages
  generate_locales
}

# libpcap for the tools: Debian's own source package, fetched with
# apt-get source (which checks it against the signed archive index) and kept
# unpacked in build/libpcap-source/libpcap of this checkout, so a rebuild
# fetches nothing; a build in another folder (reproduce) gets a copy of this
# one cache. CMake builds it from build/libpcap-source/libpcap of the
# tree being built. The deb-src entry it needs goes into a file of this
# script's name, so the system's own source lists stay untouched.
libpcap_cache="$checkout/build/libpcap-source"
libpcap_list="/etc/apt/sources.list.d/kestrovalin-project.sources"

debian_mirror() {
  local mirror
  mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '{print $2}' | grep -v security | grep '/debian/\{0,1\}$' | head -1 || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Makes sure the cache holds the source, and that the tree in the current
# folder has it in build/libpcap-source.
libpcap_source() {
  fetch_libpcap_source
  local here="$PWD/build/libpcap-source"
  if [ "$here" != "$libpcap_cache" ] && [ ! -f "$here/libpcap/CMakeLists.txt" ]; then
    log "libpcap source: copying the cache $(shown_path "$libpcap_cache") into $here (nothing is fetched)"
    mkdir -p "$here"
    cp -a "$libpcap_cache/." "$here/"
  fi
}

fetch_libpcap_source() {
  [ -f "$libpcap_cache/libpcap/CMakeLists.txt" ] && return 0
  if ! apt-get source --print-uris libpcap >/dev/null 2>&1; then
    if [ ! -f "$libpcap_list" ]; then
      if [ "$(id -u)" -ne 0 ]; then
        echo "The build needs Debian's libpcap source package; apt-get source needs" >&2
        echo "a deb-src entry for bookworm. As root, ./project.sh setup adds $libpcap_list." >&2
        exit 1
      fi
      log "adding the deb-src entry for bookworm: $libpcap_list"
      printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "$(debian_mirror)" /usr/share/keyrings/debian-archive-keyring.gpg >"$libpcap_list"
    fi
    log "reading the index of $libpcap_list from the network (apt-get update)"
    # Reads only this entry's index; the system's other lists are kept as they are.
    quietly setup apt-get update -q -o Dir::Etc::sourcelist="$libpcap_list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0
  fi
  log "fetching Debian's libpcap source package from the network (apt-get source) into $(shown_path "$libpcap_cache")"
  local work
  mkdir -p "$libpcap_cache"
  work=$(mktemp -d "$libpcap_cache/fetch.XXXXXX")
  # apt downloads as its own sandbox user where it can write.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  (cd "$work" && quietly setup apt-get source -q libpcap)
  local unpacked
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libpcap-*' | head -1)
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/CMakeLists.txt" ]; then
    echo "apt-get source libpcap left no unpacked source in $work" >&2
    exit 1
  fi
  rm -rf "$libpcap_cache/libpcap"
  cp "$work"/*.dsc "$libpcap_cache/"
  mv "$unpacked" "$libpcap_cache/libpcap"
  rm -rf "$work"
  log "libpcap source: $(shown_path "$libpcap_cache")/libpcap ($(basename "$libpcap_cache"/*.dsc .dsc))"
}

wine_ready() {
  # The first Wine start creates its prefix; do it once, outside any test's time.
  if [ ! -d "${WINEPREFIX:-$HOME/.wine}/drive_c" ]; then
    log "creating the Wine prefix"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
}

# configure_build PRESET [LOG]: configures and builds one preset, with the
# output in build/logs/LOG.log (by default the preset's name, after
# $log_prefix).
log_prefix=""
configure_build() {
  local preset="$1" name="${2:-$log_prefix$1}"
  libpcap_source
  log "configure and build: $preset"
  # A configured folder reconfigures itself when a CMake file changes; the
  # presets are applied again when they changed.
  local cache="build/$preset/CMakeCache.txt"
  if [ ! -f "$cache" ] || [ CMakePresets.json -nt "$cache" ] ||
    { [ ! -f "build/$preset/Makefile" ] && [ ! -f "build/$preset/build.ninja" ]; }; then
    quietly "$name" cmake --preset "$preset" || return
  fi
  quietly "$name" cmake --build --preset "$preset" -j "$jobs"
}

# The test stages run so far, three words each (label, build folder, status),
# for the closing summary.
stages=()

# test_suite PRESET: runs the tests of a built preset, with the reports in
# its build folder and the output in build/logs/PRESET.log; returns ctest's
# status.
test_suite() {
  local preset="$1" dir="build/$1" status=0
  quietly "$preset" ctest --preset "$preset" -j "$jobs" --output-junit "$root/$dir/ctest-junit.xml" || status=$?
  [ "$verbose" -eq 1 ] || grep -E '^[0-9]+% tests passed|^Total Test time' "$log_dir/$preset.log" |
    tr -s ' ' | paste -sd ';' | sed "s/^/== $preset: /; s/;/; /" >&2 || true
  return "$status"
}

# run_stages LABEL PRESET [LABEL PRESET ...]: configures and builds each
# preset in turn, and starts its tests as soon as it is built, while the next
# one builds: the suites run at the same time, each with -j $jobs (with -v one
# after the other, so that their output does not mix). Records each result
# for the summary. Never stops the script: the summary says what failed.
run_stages() {
  local labels=() presets=() pids=() label preset dir status n
  while [ $# -gt 0 ]; do
    label="$1" preset="$2" dir="build/$2"
    shift 2
    rm -f "$dir/ctest-junit.xml"
    rm -rf "$dir/gtest-results"
    new_log "$preset"
    labels+=("$label")
    presets+=("$preset")
    if configure_build "$preset"; then
      log "test: $preset"
      if [ "$verbose" -eq 1 ]; then
        status=0
        test_suite "$preset" || status=$?
        pids+=("status:$status")
      else
        test_suite "$preset" &
        pids+=("$!")
      fi
    else
      status=$?
      log "FAILED to build: $preset"
      pids+=("status:$status")
    fi
  done
  for n in "${!presets[@]}"; do
    status=0
    case "${pids[$n]}" in
      status:*) status="${pids[$n]#status:}" ;;
      *) wait "${pids[$n]}" || status=$? ;;
    esac
    stages+=("${labels[$n]}" "build/${presets[$n]}" "$status")
  done
}

# write_junit FILE SUITE NAME STATUS: a one-case report for a stage that is
# no ctest run, so that the test summary counts it.
write_junit() {
  local verdict='status="run"/>'
  [ "$4" -eq 0 ] || verdict='status="fail"><failure message="exit status '"$4"'"/></testcase>'
  mkdir -p "$(dirname "$1")"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="%s">\n  <testcase name="%s" classname="%s" %s\n</testsuite>\n' \
    "$2" "$3" "$2" "$verdict" >"$1"
}

# One summary of every stage recorded by run_stages; fails when any stage
# failed, ran no test or left no report.
test_summary() {
  if [ "${KV_NETWORK:-}" = off ]; then
    log "every stage above ran with the network cut off (unshare -n, loopback only)"
  fi
  python3 cmake/test_summary.py "${stages[@]}"
}

plugin_linux="build/linux/plugin/libkestrovalin.so"
plugin_windows="build/windows/plugin/kestrovalin.dll"
host_linux="build/linux/tools/rilohost/rilohost"
host_windows="build/windows/tools/rilohost/Rilohost.exe"

# The first and last rows of a replay CSV as a small table: time since the
# first row, position, pan/tilt/roll, fields of view and focus.
decoded_table() {
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { if (rows++ == 0) first = $0; last = $0 }
    function row(line, label,   f, t) {
      split(line, f, ",")
      t = f[col["time"]] == "" ? "-" : sprintf("%.3f", f[col["time"]] - t0)
      printf "  %-6s %8s %9.2f %9.2f %9.2f %9.3f %9.3f %9.3f %8.3f %8.3f %8.0f\n", label, t, f[col["posx"]],
        f[col["posy"]], f[col["posz"]], f[col["pan"]], f[col["tilt"]], f[col["roll"]], f[col["fovX"]], f[col["fovY"]],
        f[col["focus"]]
    }
    END {
      if (rows == 0) { print "  no packet was decoded"; exit }
      split(first, f0, ","); t0 = f0[col["time"]]
      print "  position in cm; pan, tilt, roll and fields of view in degrees; focus normalised x 100000"
      printf "  %-6s %8s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "packet", "time s", "posx", "posy", "posz", "pan",
        "tilt", "roll", "fovX", "fovY", "focus"
      row(first, "first"); row(last, "last")
    }' "$1"
}

# The demo after setup: builds both platforms, replays the sample on each and
# compares the two CSVs.
run_demo() {
  configure_build linux demo
  configure_build windows demo
  local report=build/demo-report.html status=0
  log "replay samples/studio-move.pcap through $plugin_linux"
  "$host_linux" replay "$plugin_linux" samples/studio-move.pcap --truth samples/studio-move.truth.csv \
    --plugin-console build/linux/demo-console.txt --csv build/linux/demo.csv --report "$report"
  echo "CSV: build/linux/demo.csv, plugin console: build/linux/demo-console.txt"
  log "replay samples/studio-move.pcap through $plugin_windows under Wine"
  /usr/lib/wine/wine64 "$host_windows" replay "$plugin_windows" samples/studio-move.pcap \
    --plugin-console build/windows/demo-console.txt --csv build/windows/demo.csv
  echo "CSV: build/windows/demo.csv, plugin console: build/windows/demo-console.txt"
  log "compare the Linux CSV (A) with the Wine CSV (B)"
  "$host_linux" compare build/linux/demo.csv build/windows/demo.csv || status=$?
  echo "Report: $report"
  echo "First and last decoded packets (build/linux/demo.csv):"
  decoded_table build/linux/demo.csv
  return "$status"
}

# The demo as a stage of the test summary, its output in build/logs/demo.log.
demo_stage() {
  local status=0
  new_log demo
  log "demo (output in build/logs/demo.log)"
  quietly demo run_demo || status=$?
  write_junit build/demo/ctest-junit.xml demo "./project.sh demo" "$status"
  stages+=("Demo" build/demo "$status")
}

# Release builds: the plugin, the host support library and the tools, no tests.
release_builds() {
  configure_build release-linux && configure_build release-windows
}

package_dir="build/packages"

# The source being built comes from a git checkout or, as in an unpacked
# archive of one, from the files alone: everything here except build/.
in_git_checkout() { command -v git >/dev/null && git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; }

# Seconds since 1970 of the source: the last commit's time, or else the
# newest file's (an archive of a commit dates every file at the commit).
source_epoch() {
  if in_git_checkout; then
    git -C "$root" log -1 --format=%ct
  else
    find "$root" -path "$root/build" -prune -o -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1
  fi
}

# Copies the source into $1: the committed tree of a git checkout, or else
# every file but build/.
export_source() {
  if in_git_checkout; then
    git -C "$root" archive HEAD | tar -x -C "$1"
  else
    tar -C "$root" --exclude=./build -cf - . | tar -x -C "$1"
  fi
}

# Both release builds and their archives in $package_dir, with SHA256SUMS.
# Archive dates are the last commit's unless SOURCE_DATE_EPOCH is set.
make_packages() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(source_epoch)" || return 1
    export SOURCE_DATE_EPOCH
  fi
  release_builds || return 1
  rm -rf "$package_dir"
  local preset
  for preset in release-linux release-windows; do
    log "package: $preset"
    quietly "${log_prefix}package" cpack --config "build/$preset/CPackConfig.cmake" -B "$root/$package_dir" || return 1
  done
  rm -rf "$package_dir/_CPack_Packages"
}

package() {
  setup
  make_packages || { log "FAILED to make the packages"; return 1; }
  local name
  while read -r sum name; do
    printf '%s  %s\n' "$sum" "$package_dir/$name"
  done <"$package_dir/SHA256SUMS"
  log "checksums: $package_dir/SHA256SUMS (check with: cd $package_dir && sha256sum -c SHA256SUMS)"
}

# The files a release ships, relative to the source folder.
shipped_files=(
  build/release-linux/plugin/libkestrovalin.so
  build/release-linux/tools/rilohost/rilohost
  build/release-linux/tools/tracksim/tracksim
  build/release-windows/plugin/kestrovalin.dll
  build/release-windows/tools/rilohost/Rilohost.exe
  build/release-windows/tools/tracksim/tracksim.exe
  build/packages/kestrovalin-*-Linux-x86_64.tar.gz
  build/packages/kestrovalin-*-win64.zip
  build/packages/SHA256SUMS
)

reproduce_report="build/reproduce/ctest-junit.xml"

# Shows which entries of two archives differ, unpacked under $3.
archive_differences() {
  local side
  for side in 1 2; do
    mkdir -p "$3/$side"
    cmake -E chdir "$3/$side" cmake -E tar xf "$(realpath "${!side}")" >/dev/null
  done
  diff -rq "$3/1" "$3/2" | sed 's/^/    /' || true
}

# Builds the current commit twice, from two copies in folders of different
# names and depths, one after the other, and compares every shipped file byte
# for byte. Archive timestamps come from the commit (SOURCE_DATE_EPOCH). Writes
# $reproduce_report, one test case per file, for the closing test summary.
reproduce() {
  setup
  local commit epoch work
  if in_git_checkout; then
    commit="$(git -C "$root" rev-parse --verify HEAD)"
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
      log "note: uncommitted changes are not part of the rebuild of $commit"
    fi
  else
    commit="the source in $root"
  fi
  epoch="$(source_epoch)"
  mkdir -p "$(dirname "$reproduce_report")"
  rm -f "$reproduce_report"
  work="$(mktemp -d "${TMPDIR:-/tmp}/kestrovalin-reproduce.XXXXXX")"
  local trees=("$work/first/kestrovalin" "$work/second-copy/src/kv") tree n=0
  for tree in "${trees[@]}"; do
    n=$((n + 1))
    mkdir -p "$tree"
    export_source "$tree"
    log "reproduce: building $commit in $tree (output in build/logs/reproduce-$n-*.log)"
    local name
    for name in release-linux release-windows package; do new_log "reproduce-$n-$name"; done
    if ! (cd "$tree" && root="$tree" && log_prefix="reproduce-$n-" && export SOURCE_DATE_EPOCH="$epoch" &&
      make_packages); then
      log "reproduce: FAILED to build $commit in $tree"
      return 1
    fi
  done
  local status=0 pattern file cases=""
  for pattern in "${shipped_files[@]}"; do
    file="$(cd "${trees[0]}" && compgen -G "$pattern" | head -n 1)" || file="$pattern"
    if [ -n "$file" ] && cmp -s "${trees[0]}/$file" "${trees[1]}/$file"; then
      printf 'identical  %s  %s\n' "$(sha256sum <"${trees[0]}/$file" | cut -d' ' -f1)" "$file"
      cases+="  <testcase name=\"$file\" classname=\"reproduce\" status=\"run\"/>"$'\n'
    else
      printf 'DIFFERENT  %s\n' "${file:-$pattern}"
      case "$file" in
        *.tar.gz | *.zip) archive_differences "${trees[0]}/$file" "${trees[1]}/$file" "$work/unpacked" ;;
      esac
      cases+="  <testcase name=\"${file:-$pattern}\" classname=\"reproduce\" status=\"fail\"><failure message=\"the two builds differ\"/></testcase>"$'\n'
      status=1
    fi
  done
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="reproduce">\n%s</testsuite>\n' "$cases" \
    >"$reproduce_report"
  if [ "$status" -eq 0 ]; then
    log "reproduce: both builds of $commit are byte-identical; removing $work"
    rm -rf "$work"
  else
    log "reproduce: FAILED, the builds differ; both are kept in $work"
  fi
  return "$status"
}

# The reproducibility check as a stage of the test summary.
reproduce_stage() {
  local status=0
  reproduce || status=$?
  stages+=("Reproducible release builds" "$(dirname "$reproduce_report")" "$status")
}

# Every stage CI needs, after setup. AddressSanitizer and UBSan: any read
# past a buffer fails its test. ThreadSanitizer: the plugin's suites, with
# exports called from many threads at once.
all_tests() {
  run_stages "Linux" linux "Linux with ASan/UBSan" asan "Linux with TSan" tsan "Windows under Wine" windows
  demo_stage
  reproduce_stage
  test_summary
}

# The quick loop, after setup: the suites that catch most faults, no release builds.
quick_tests() {
  run_stages "Linux" linux "Linux with ASan/UBSan" asan "Windows under Wine" windows
  test_summary
}

# offline FUNCTION: runs FUNCTION of this script in a network namespace of its
# own (unshare -n) whose only interface is the loopback, up: nothing it runs
# can reach the network, while the tests still have 127.0.0.1 and ::1. Where
# no namespace can be made (without root), runs it with the network and says so.
offline() {
  if unshare -n true 2>/dev/null; then
    local flags=()
    [ "$verbose" -eq 0 ] || flags+=(-v)
    log "cutting the network off for what follows (unshare -n, loopback only)"
    KV_NETWORK=off unshare -n -- bash -c 'ip link set lo up && exec "$@"' offline \
      "$checkout/project.sh" "${flags[@]}" _offline "$1"
  else
    log "note: the network cannot be cut off here (unshare -n needs root); running with it"
    "$1"
  fi
}

command=""
while [ $# -gt 0 ]; do
  case "$1" in
    -v | --verbose) verbose=1 ;;
    -h | --help | help) usage; exit 0 ;;
    -*) echo "project.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *)
      if [ -n "$command" ] && [ "$command" != _offline ]; then
        echo "project.sh: one command at a time: '$command', then '$1'" >&2
        usage >&2
        exit 2
      fi
      [ "$command" = _offline ] && break
      command="$1"
      ;;
  esac
  shift
done

# A KV_JOBS that is no positive whole number is refused before any stage
# starts: cmake and ctest would each read it their own way, or not at all,
# in the middle of a run.
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "project.sh: KV_JOBS must be a positive whole number (how many compilers and tests run at once), not '$jobs'" >&2
  exit 2
fi

case "$command" in
  setup) setup; libpcap_source ;;
  demo) setup; libpcap_source; wine_ready; offline run_demo ;;
  test) setup; libpcap_source; wine_ready; offline all_tests ;;
  check) setup; libpcap_source; wine_ready; offline quick_tests ;;
  # Internal: the second half of demo, test and check, inside the namespace.
  _offline)
    case "${1:-}" in
      run_demo | all_tests | quick_tests) "$1" ;;
      *) echo "project.sh: _offline takes run_demo, all_tests or quick_tests" >&2; exit 2 ;;
    esac
    ;;
  build) setup; configure_build linux; configure_build windows ;;
  dll)
    setup
    configure_build windows-dll
    echo "DLL: build/windows-dll/plugin/kestrovalin.dll"
    ;;
  package) package ;;
  reproduce) reproduce ;;
  bench)
    setup
    wine_ready
    configure_build linux
    configure_build windows
    bash bench/run.sh build/linux build/windows
    ;;
  "") usage >&2; exit 2 ;;
  *)
    echo "project.sh: unknown command '$command'" >&2
    usage >&2
    exit 2
    ;;
esac
