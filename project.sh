#!/usr/bin/env bash
# Drives everything: installs what is missing, builds, tests, runs.
#
#   ./project.sh demo        replay the bundled sample through the freshly built plugin (Linux and Wine),
#                            write build/demo-report.html and compare the two builds' CSVs
#   ./project.sh test        build and run every test suite: Linux, Linux with ASan/UBSan and with TSan, Windows (under Wine);
#                            then check that the release builds reproduce
#   ./project.sh dll         build only kestrovalin.dll for deployment (build/windows-dll)
#   ./project.sh build       build both platforms without testing
#   ./project.sh bench       run the benchmarks and the instruction count (Linux), and the timings under Wine
#   ./project.sh package     build the release zip (Windows) and tar.gz (Linux) with SHA256SUMS in build/packages
#   ./project.sh reproduce   build the current commit twice in two folders and compare the shipped files
#   ./project.sh setup       only install the missing packages and fetch the libpcap source
#
# On a fresh Debian 12 machine as root, missing packages are installed with
# apt-get. Not as root, the exact apt-get line is printed and the script stops.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

packages=(
  cmake make g++ binutils pkg-config libcli11-dev
  libeigen3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  dpkg-dev flex bison
  valgrind iproute2
  python3 locales
  chromium
)

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
jobs="${KV_JOBS:-$(nproc 2>/dev/null || echo 2)}"

log() { printf '== %s\n' "$*" >&2; }

# Locales the tests switch to: one whose decimal point is a comma.
locales=(de_DE.UTF-8)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local line="apt-get update && apt-get install -y ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  $line" >&2
    exit 1
  fi
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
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
  locale-gen
}

setup() {
  install_packages
  generate_locales
}

# libpcap for the Windows tools: Debian's own source package, fetched with
# apt-get source (which checks it against the signed archive index) and kept
# unpacked in build/libpcap-source/libpcap of this checkout, so a rebuild
# fetches nothing; a build in another folder (reproduce) gets a copy of it.
# CMake cross-builds it from there. The deb-src entry it needs goes into a
# file of this script's name, so the system's own source lists stay untouched.
libpcap_cache="build/libpcap-source"
libpcap_list="/etc/apt/sources.list.d/kestrovalin-project.sources"

debian_mirror() {
  local mirror
  mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '{print $2}' | grep -v security | grep '/debian/\{0,1\}$' | head -1 || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  echo "${mirror:-http://deb.debian.org/debian}"
}

libpcap_source() {
  [ -f "$libpcap_cache/libpcap/CMakeLists.txt" ] && return 0
  (cd "$root" && fetch_libpcap_source)
  if [ "$PWD" != "$root" ]; then
    mkdir -p "$libpcap_cache"
    cp -a "$root/$libpcap_cache/." "$libpcap_cache/"
  fi
}

fetch_libpcap_source() {
  [ -f "$libpcap_cache/libpcap/CMakeLists.txt" ] && return 0
  if ! apt-get source --print-uris libpcap >/dev/null 2>&1; then
    if [ ! -f "$libpcap_list" ]; then
      if [ "$(id -u)" -ne 0 ]; then
        echo "The Windows build needs Debian's libpcap source package; apt-get source needs" >&2
        echo "a deb-src entry for bookworm. As root, ./project.sh setup adds $libpcap_list." >&2
        exit 1
      fi
      log "adding the deb-src entry for bookworm: $libpcap_list"
      printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "$(debian_mirror)" /usr/share/keyrings/debian-archive-keyring.gpg >"$libpcap_list"
    fi
    # Reads only this entry's index; the system's other lists are kept as they are.
    apt-get update -q -o Dir::Etc::sourcelist="$libpcap_list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0
  fi
  log "fetching Debian's libpcap source package into $libpcap_cache"
  local work
  mkdir -p "$libpcap_cache"
  work=$(mktemp -d "$libpcap_cache/fetch.XXXXXX")
  # apt downloads as its own sandbox user where it can write.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  (cd "$work" && apt-get source -q libpcap)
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
  log "libpcap source: $libpcap_cache/libpcap ($(basename "$libpcap_cache"/*.dsc .dsc))"
}

wine_ready() {
  # The first Wine start creates its prefix; do it once, outside any test's time.
  if [ ! -d "${WINEPREFIX:-$HOME/.wine}/drive_c" ]; then
    log "creating the Wine prefix"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
}

configure_build() {
  local preset="$1"
  case "$preset" in windows | release-windows) libpcap_source ;; esac
  log "configure and build: $preset"
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# The test stages run so far, three words each (label, build folder, status),
# for the closing summary.
stages=()

# run_stage LABEL PRESET: configures, builds and tests one preset and records
# its result; the reports land in the preset's build folder. Never stops the
# script: the summary says what failed.
run_stage() {
  local label="$1" preset="$2" dir="build/$2" status=0
  rm -f "$dir/ctest-junit.xml"
  rm -rf "$dir/gtest-results"
  if configure_build "$preset"; then
    log "test: $preset"
    ctest --preset "$preset" -j "$jobs" --output-junit "$root/$dir/ctest-junit.xml" || status=$?
  else
    status=$?
    log "FAILED to build: $preset"
  fi
  stages+=("$label" "$dir" "$status")
}

# One summary of every stage recorded by run_stage; fails when any stage
# failed, ran no test or left no report.
test_summary() {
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

demo() {
  setup
  wine_ready
  configure_build linux
  configure_build windows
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
    cpack --config "build/$preset/CPackConfig.cmake" -B "$root/$package_dir" >/dev/null || return 1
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
  local trees=("$work/first/kestrovalin" "$work/second-copy/src/kv") tree
  for tree in "${trees[@]}"; do
    mkdir -p "$tree"
    export_source "$tree"
    log "reproduce: building $commit in $tree"
    if ! (cd "$tree" && root="$tree" && export SOURCE_DATE_EPOCH="$epoch" && make_packages); then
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

all_tests() {
  setup
  wine_ready
  run_stage "Linux" linux
  # AddressSanitizer and UBSan: any read past a buffer fails its test.
  run_stage "Linux with ASan/UBSan" asan
  # ThreadSanitizer: the plugin's suites, with exports called from many threads at once.
  run_stage "Linux with TSan" tsan
  run_stage "Windows under Wine" windows
  reproduce_stage
  test_summary
}

case "${1:-}" in
  setup) setup; libpcap_source ;;
  demo) demo ;;
  test) all_tests ;;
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
  *)
    awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
    exit 2
    ;;
esac
