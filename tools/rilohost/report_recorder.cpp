/*
 * Gathers what a report needs while packets are played, then renders and writes it at the end. The
 * constructor sets up the take and, if asked, the truth file; record() follows session.process()
 * for each played packet, and write() comes last. Without a report path take_ stays null and these
 * methods do nothing.
 */
#include <kestrovalin/rilohost/report_recorder.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/rilohost/packet_anatomy.h>
#include <kestrovalin/rilohost/plugin_identity.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/time_text.h>
#include <kestrovalin/version.h>

namespace kestrovalin::rilohost {

ReportRecorder::ReportRecorder(const ReportTarget& target, const host::Plugin& plugin, const Session& session,
                               report::RunInfo run)
    : target_(target), session_(session), run_(std::move(run)) {
  if (target_.path.empty()) return;
  const PluginIdentity identity = identify(plugin.exports());
  // Pushes out whatever the plugin printed while identify() was calling it.
  std::fflush(stdout);
  run_.pluginPath = plugin.path();
  run_.pluginName = identity.name;
  run_.interfaceVersion = identity.interfaceVersion;
  run_.date = foundation::utcNow();
  run_.toolVersion = KV_VERSION_STRING;
  run_.truth = target_.truthPath;
  take_ = std::make_unique<report::Take>(session_.names());
  if (target_.truthPath.empty()) return;
  truthFile_ = foundation::openFile(target_.truthPath, "rb");
  if (truthFile_ == nullptr) throw std::runtime_error(target_.truthPath + ": cannot open: " + std::strerror(errno));
  std::FILE* file = truthFile_;
  const std::string path = target_.truthPath;
  // The reader borrows the file: truthFile_ stays the owner and is closed in the destructor.
  truth_ = std::make_unique<report::TruthSequence>(
      path, [file, path](std::string& line) { return foundation::readLine(file, path, line); }, session_.names());
}

ReportRecorder::~ReportRecorder() {
  if (truthFile_ != nullptr) std::fclose(truthFile_);
}

void ReportRecorder::record(const std::uint8_t* data, std::size_t size, double time, protocol::Verdict verdict) {
  if (!take_) return;
  report::PacketView packet;
  // The session has already counted this packet, so the first one gets index 0.
  packet.index = session_.counts().read - 1;
  packet.time = time;
  packet.verdict = verdict;
  // A packet that ends before the length field gives 0 rather than a read past its end.
  packet.declaredLength = size > protocol::kPayloadLengthOffset ? protocol::declaredLength(data) : 0u;
  if (verdict != protocol::Verdict::Accepted) packet.numbers = lengthsAndSum(data, size);
  const PacketNumberSequence& sequence = session_.sequence();
  // The session keeps running totals, and the packet gets the growth since the last call: from 5
  // missing to 8 gives 3. The comparison keeps a total that fell from wrapping round in the
  // subtraction.
  if (sequence.missing() > missing_) packet.missingNumbers = static_cast<std::uint32_t>(sequence.missing() - missing_);
  packet.repeated = sequence.repeated() > repeated_;
  packet.outOfOrder = sequence.outOfOrder() > outOfOrder_;
  missing_ = sequence.missing();
  repeated_ = sequence.repeated();
  outOfOrder_ = sequence.outOfOrder();
  if (verdict == protocol::Verdict::Accepted) packet.values = session_.lastValues().data();

  if (!truth_) {
    take_->add(packet);
    return;
  }
  report::TruthView view;
  std::optional<report::TruthPacket> expected;
  try {
    // Rows are matched to packets purely by order, one for each call, so skipping a call would
    // shift every later comparison.
    expected = truth_->next();
  } catch (const std::exception& error) {
    truthError_ = std::string(error.what()) + "; the comparison with the truth stops there";
    // Later packets are recorded without a truth, while the comparisons made so far stay in the
    // take. replay() reports truthError_ as a failure.
    truth_.reset();
    take_->add(packet);
    return;
  }
  if (expected) {
    view.known = true;
    view.row = expected->row;
    view.fault = expected->fault;
    view.shouldAccept = expected->shouldAccept;
    // Points into expected, which is declared outside the try block so that it still exists when
    // add() reads the view.
    view.values = expected->values.data();
  }
  take_->add(packet, &view);
}

foundation::SummaryRows ReportRecorder::summaryRows() const {
  if (!take_) return {};
  return take_->truth().summaryRows(target_.truthPath);
}

void ReportRecorder::write(bool interrupted, const foundation::SummaryRows& summary, bool putInPlace) {
  if (!take_) return;
  run_.interrupted = interrupted;
  // Rendered in full before the file is touched. replay() passes putInPlace as false after an
  // interruption, and the report then stays in its partial file.
  const std::string html = report::renderReport(*take_, run_, summary);
  foundation::writeFileWhole(target_.path, html, putInPlace);
}

}  // namespace kestrovalin::rilohost
