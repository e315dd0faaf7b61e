// Loads the installed plugin through the installed host support and checks
// that the worked example packet is accepted and published as its 24 expected
// values, by name and bit pattern, in order. Prints each mismatch; exits 0
// only when everything matches.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/version.h>

namespace {

// One line of the values file: a name and the bit pattern its value must have. The position in the
// list matters too, since main compares by index.
struct Expected {
  std::string name;
  std::uint32_t bits;
};

// Extraction skips any whitespace, so each pair may be spaced freely. The bits are read as
// hexadecimal, with or without a 0x prefix, and text that is no number makes stoul throw. A file
// that cannot be opened gives an empty list, which main reports through its count check.
std::vector<Expected> readExpected(const char* path) {
  std::ifstream in(path);
  std::vector<Expected> values;
  std::string name, bits;
  while (in >> name >> bits) values.push_back({name, static_cast<std::uint32_t>(std::stoul(bits, nullptr, 16))});
  return values;
}

// Binary mode and stream buffer iterators keep every byte as stored, whitespace and line endings
// included. A missing file yields an empty vector.
std::vector<std::uint8_t> readBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int failures = 0;

// Records the mismatch and returns, so one run can report several of them; main turns the count
// into the exit code.
void fail(const std::string& message) {
  std::fprintf(stderr, "consumer_host: %s\n", message.c_str());
  ++failures;
}

}  // namespace

int main() {
  if (std::strcmp(KV_VERSION_STRING, KV_PACKAGE_VERSION) != 0)
    fail(std::string("version.h says ") + KV_VERSION_STRING + ", the package config " + KV_PACKAGE_VERSION);

  const std::vector<Expected> expected = readExpected(KV_VALUES_FILE);
  const std::vector<std::uint8_t> packet = readBytes(KV_PACKET_FILE);
  if (expected.size() != 24) fail("expected 24 values in " + std::string(KV_VALUES_FILE));
  if (packet.empty()) fail("cannot read the packet " + std::string(KV_PACKET_FILE));
  // Setup problems end the run here, before the plugin is loaded.
  if (failures != 0) return 1;

  try {
    // Destruction runs in reverse order: the sink goes before the recorder it refers to, and the
    // plugin outlives both.
    kestrovalin::host::Plugin plugin(KV_PLUGIN_FILE);
    const kestrovalin::host::PluginExports& api = plugin.exports();
    kestrovalin::host::CallbackRecorder recorder;
    kestrovalin::host::ScopedCallbackSink sink(recorder);

    api.initializeParameterNames(&recorder);
    // Starts at a value other than 1, so a call that leaves the flag untouched is reported.
    std::int32_t flag = -1;
    api.verifyChecksum(packet.data(), packet.size(), &flag);
    if (flag != 1) fail("VerifyChecksum set the flag to " + std::to_string(flag) + ", expected 1");
    api.insertTrackdata(&recorder, packet.data(), nullptr, 0.0f, 0.0);
    std::fflush(stdout);

    if (recorder.names().size() != expected.size())
      fail("declared " + std::to_string(recorder.names().size()) + " names, expected 24");
    if (recorder.values().size() != expected.size())
      fail("published " + std::to_string(recorder.values().size()) + " values, expected 24");
    // Stops at the shorter list, so a wrong count still gets its values compared one by one.
    for (std::size_t i = 0; i < recorder.values().size() && i < expected.size(); ++i) {
      const kestrovalin::host::ValuePublication& got = recorder.values()[i];
      // Comparing bits tells -0.0 from 0.0 and lets a NaN match itself.
      if (got.name != expected[i].name || got.valueBits != expected[i].bits) {
        char line[160];
        std::snprintf(line, sizeof line, "value %zu: got %s 0x%08x, expected %s 0x%08x", i + 1, got.name,
                      static_cast<unsigned>(got.valueBits), expected[i].name.c_str(),
                      static_cast<unsigned>(expected[i].bits));
        fail(line);
      }
      if (i < recorder.names().size() && recorder.names()[i].name != got.name)
        fail("value " + std::to_string(i + 1) + " is not published under its declared name string");
    }
  } catch (const kestrovalin::host::LoadError& error) {
    fail(error.what());
  }
  if (failures == 0) std::fprintf(stderr, "consumer_host: %s: the 24 values of the worked example\n", KV_PLUGIN_FILE);
  return failures == 0 ? 0 : 1;
}
