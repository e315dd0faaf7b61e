// Time of one host step (VerifyChecksum then InsertTrackdata on a full
// packet) and of each call alone, for the plugin and for the straightforward
// baseline plugin in the same run. The plugins' console goes to /dev/null;
// the report goes to standard error.
#include <benchmark/benchmark.h>

#include <iostream>

#include "bench_host.h"

namespace {

const kestrovalin::host::PluginExports& plugin() {
  static kestrovalin::host::Plugin loaded(KV_PLUGIN_PATH);
  return loaded.exports();
}

const kestrovalin::host::PluginExports& baseline() {
  static kestrovalin::host::Plugin loaded(KV_BASELINE_PLUGIN_PATH);
  return loaded.exports();
}

kestrovalin::bench::StoringSink g_sink;

void hostSteps(benchmark::State& state, const kestrovalin::host::PluginExports& p) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  for (auto _ : state) {
    std::int32_t flag = 0;
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    if (flag == 1) p.insertTrackdata(&g_sink, packet.data(), nullptr, 0.0f, 0.0);
    benchmark::DoNotOptimize(g_sink.values);
  }
}

void BM_HostStep(benchmark::State& state) { hostSteps(state, plugin()); }
BENCHMARK(BM_HostStep);

void BM_HostStepBaseline(benchmark::State& state) { hostSteps(state, baseline()); }
BENCHMARK(BM_HostStepBaseline);

void BM_VerifyChecksum(benchmark::State& state) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  const auto& p = plugin();
  for (auto _ : state) {
    std::int32_t flag = 0;
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    benchmark::DoNotOptimize(flag);
  }
}
BENCHMARK(BM_VerifyChecksum);

void BM_InsertTrackdata(benchmark::State& state) {
  const auto packet = kestrovalin::testing::workedExamplePacket();
  const auto& p = plugin();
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
