// Time of one host step (VerifyChecksum then InsertTrackdata on a full
// packet) and of each call alone. The plugin's console goes to /dev/null;
// the report goes to standard error.
#include <benchmark/benchmark.h>

#include <iostream>

#include "bench_host.h"

namespace {

const kestrovalin::host::PluginExports& api() {
  static kestrovalin::host::Plugin plugin(KV_PLUGIN_PATH);
  return plugin.exports();
}

kestrovalin::bench::StoringSink g_sink;

void BM_HostStep(benchmark::State& state) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  const auto& p = api();
  for (auto _ : state) {
    std::int32_t flag = 0;
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    if (flag == 1) p.insertTrackdata(&g_sink, packet.data(), nullptr, 0.0f, 0.0);
    benchmark::DoNotOptimize(g_sink.values);
  }
}
BENCHMARK(BM_HostStep);

void BM_VerifyChecksum(benchmark::State& state) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  const auto& p = api();
  for (auto _ : state) {
    std::int32_t flag = 0;
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    benchmark::DoNotOptimize(flag);
  }
}
BENCHMARK(BM_VerifyChecksum);

void BM_InsertTrackdata(benchmark::State& state) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  const auto& p = api();
  for (auto _ : state) {
    p.insertTrackdata(&g_sink, packet.data(), nullptr, 0.0f, 0.0);
    benchmark::DoNotOptimize(g_sink.values);
  }
}
BENCHMARK(BM_InsertTrackdata);

}  // namespace

int main(int argc, char** argv) {
  kestrovalin::host::ScopedCallbackSink scope(g_sink);
  kestrovalin::bench::silencePluginConsole();
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
