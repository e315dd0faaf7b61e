/*
 * Runs the generate and convert commands. Each prepares its output paths, writes to partial files,
 * closes the writers and only then commits. runGenerate() passes simulated packets to the truth
 * and fault logs and datagrams to the captures and the UDP sender; runConvert() copies packets
 * from a capture reader to a text writer. The work runs inside Outputs::named(), which adds the
 * partial files left behind to most errors.
 */
#include <kestrovalin/tracksim/commands.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/tracksim/truth.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::tracksim {
namespace {

// Ten significant digits without trailing zeros: 60 stays "60" and 30000/1001 becomes
// "29.97002997". The longest such text fits the buffer.
std::string formatRate(double rate) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", rate);
  return buffer;
}

// The outputs of one run, each written to its partial file and put in place
// only when the whole run succeeded. A run that fails leaves the partial
// files, and its error names them.
class Outputs {
 public:
  // Checks and prepares every non-empty path before any is written; throws
  // foundation::OutputRefused.
  explicit Outputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
      if (!path.empty()) files_.emplace_back(path);
  }

  // The write path for `target`.
  const std::string& writePath(const std::string& target) const {
    for (const foundation::OutputFile& file : files_)
      if (file.target() == target) return file.writePath();
    // Reached only if a caller asks for a path it did not give the constructor, hence a
    // logic_error, which named() passes on unchanged.
    throw std::logic_error(target + ": not an output of this run");
  }

  // Runs `step`, adding to its error the partial files that stay.
  template <typename Step>
  auto named(Step&& step) const -> decltype(step()) {
    // The first handler that matches is used, so the specific types stand before runtime_error. A
    // CaptureError is rebuilt as its own type, so callers can still tell it apart; other runtime
    // errors that reach the last handler become plain ones with the longer text.
    try {
      return step();
    } catch (const SendOptionsError&) {
      throw;  // names no file
    } catch (const capture::CaptureError& error) {
      throw capture::CaptureError(error.what() + kept());
    } catch (const foundation::OutputRefused&) {
      throw;
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(error.what() + kept());
    }
  }

  void commit() {
    for (foundation::OutputFile& file : files_) file.commit();
  }

 private:
  // "; kept as they are: a.pcap.partial, b.csv.partial" for the partial
  // files that hold data.
  std::string kept() const {
    std::string names;
    for (const foundation::OutputFile& file : files_)
      if (file.partial()) names += (names.empty() ? "" : ", ") + file.writePath();
    return names.empty() ? "" : "; kept as they are: " + names;
  }

  std::vector<foundation::OutputFile> files_;
};

}  // namespace

SimulationSummary runGenerate(const GenerateCommand& c) {
  const SimulationConfig& sim = c.simulation;
  // Built before any packet is made, so a refused path ends the run early, and outside named(), so
  // that refusal gets no list of partial files.
  Outputs outputs({c.pcapPath, c.textPath, c.truthPath, c.faultsLogPath});
  return outputs.named([&] {
    // The writers live inside the step: an error destroys them before named() asks which partial
    // files hold data.
    std::vector<std::unique_ptr<capture::PacketWriter>> files;
    if (!c.pcapPath.empty()) {
      capture::PcapWriterOptions options;
      options.flow.dstPort = c.pcapPort;
      files.push_back(capture::openPcapWriter(outputs.writePath(c.pcapPath), options));
    }
    if (!c.textPath.empty()) {
      files.push_back(capture::openTextWriter(
          outputs.writePath(c.textPath), std::string("tracksim: move ") + moveName(sim.scenario.move) + ", " +
                          std::to_string(sim.count) + " packets at " + formatRate(sim.rate) +
                          " Hz, seed " + std::to_string(sim.faults.seed)));
    }
    std::optional<foundation::CsvFile> truth;
    if (!c.truthPath.empty()) truth.emplace(outputs.writePath(c.truthPath), truthHeader());
    std::optional<foundation::CsvFile> faultLog;
    if (!c.faultsLogPath.empty()) faultLog.emplace(outputs.writePath(c.faultsLogPath), faultLogHeader());
    std::unique_ptr<UdpSender> udp;
    if (c.udp) udp = std::make_unique<UdpSender>(*c.udp, c.udpSending);

    // The common origin of all send times. Waiting for start plus the datagram's time, not for a
    // gap after the last one, keeps delays from adding up: a datagram at 0.5 s is due 0.5 s after
    // the start even if the one before was late.
    const auto start = std::chrono::steady_clock::now();
    const SimulationSummary summary = runSimulation(
        sim,
        [&](const GeneratedPacket& packet) {
          if (truth) truth->writeLine(truthRow(packet));
          // Packets without a fault have a row in the truth file only.
          if (faultLog && packet.fault.kind != FaultKind::None) {
            faultLog->writeLine(faultLogRow(packet));
          }
        },
        [&](const Datagram& datagram) {
          // A stop request ends the run here; its outputs stay partial.
          if (foundation::StopSignals::requested())
            throw std::runtime_error("stopped by a signal before the end of the run");
          for (auto& file : files) {
            file->write(datagram.bytes.data(), datagram.bytes.size(), kCaptureEpoch + datagram.time);
          }
          // Pacing matters only to a receiver, so a run that writes files alone goes at full
          // speed.
          if (!udp) return;
          if (c.fast) {
            std::this_thread::sleep_for(kFastSendGap);
          } else {
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(datagram.time)));
          }
          udp->write(datagram.bytes.data(), datagram.bytes.size(), datagram.time);
        });

    // Closing comes before the commit, because an error in writing out the remaining data, or in
    // closing the sender, must still keep the files from being put in place.
    for (auto& file : files) file->close();
    if (truth) truth->close();
    if (faultLog) faultLog->close();
    if (udp) udp->close();
    outputs.commit();
    return summary;
  });
}

std::string describeSummary(const SimulationSummary& s) {
  return "generated " + std::to_string(s.generated) + " packets, sent " +
         std::to_string(s.sent) + " datagrams; faults: drop " + std::to_string(s.faults.drop) +
         ", corrupt " + std::to_string(s.faults.corrupt) + ", truncate " +
         std::to_string(s.faults.truncate) + ", duplicate " + std::to_string(s.faults.duplicate) +
         ", reorder " + std::to_string(s.faults.reorder) + ", short " + std::to_string(s.faults.shortPackets) +
         ", nan " + std::to_string(s.faults.nan);
}

ConvertResult runConvert(const ConvertCommand& c) {
  // Opened before the output is prepared, so an input that cannot be opened leaves the target
  // untouched.
  std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(c.input, c.options);
  Outputs outputs({c.output});
  return outputs.named([&] {
    std::unique_ptr<capture::PacketWriter> writer = capture::openTextWriter(
        outputs.writePath(c.output),
        "converted from " + c.input + " (" + capture::captureFormatName(reader->format()) + ")");
    ConvertResult result;
    capture::CapturedPacket packet;
    try {
      while (reader->next(packet)) {
        writer->write(packet.payload.data(), packet.payload.size(), packet.timestamp);
        ++result.written;
      }
    } catch (const capture::CaptureError&) {
      // What came before the damaged frame is kept, as the message says.
      writer->close();
      outputs.commit();
      throw;
    }
    writer->close();
    outputs.commit();
    // Taken after the loop, when the reader has counted the whole capture.
    result.stats = reader->stats();
    return result;
  });
}

std::string describeConvert(const ConvertResult& r) {
  const capture::CaptureStats& s = r.stats;
  return std::to_string(s.frames) + " frames: " + std::to_string(r.written) + " written, " +
         std::to_string(s.truncated) + " truncated, " + std::to_string(s.nonUdp) + " not UDP, " +
         std::to_string(s.otherPort) + " other port, " + std::to_string(s.fragments) +
         " fragments, " + std::to_string(s.malformed) + " malformed";
}

}  // namespace kestrovalin::tracksim
