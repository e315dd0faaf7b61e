/*
 * Generates a run of tracking packets with planned faults and, for each, the values a host is
 * expected to read. runSimulation samples the scenario, turns the sample into wire fields, asks
 * the planner for a fault, encodes the packet, works out the expected values and calls onPacket,
 * and only then sends datagrams to onDatagram. Faults on fields go in before encoding and so count
 * in the expected values; other faults act on the bytes sent or on whether, when and how often
 * they go out.
 */
#include <kestrovalin/tracksim/simulation.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovalin::tracksim {

using protocol::PayloadField;

// Starts from header, so what is not set here, such as the versions, payload length, packet number
// and timecode, is kept from it.
WireFields wireFieldsFromSample(const CameraSample& s, const WireFields& header) {
  WireFields w = header;
  const WirePose pose = wirePoseFromHostCamera(s.camera);
  const auto set = [&w](PayloadField field, double value) { w.setValue(field, static_cast<float>(value)); };
  set(PayloadField::posX, pose.translation[0]);
  set(PayloadField::posY, pose.translation[1]);
  set(PayloadField::posZ, pose.translation[2]);
  set(PayloadField::rotX, pose.rotation[0]);
  set(PayloadField::rotY, pose.rotation[1]);
  set(PayloadField::rotZ, pose.rotation[2]);
  set(PayloadField::focus, s.focus);
  set(PayloadField::iris, s.iris);
  set(PayloadField::zoom, s.zoom);
  set(PayloadField::focusMapped, s.focusMapped);
  set(PayloadField::irisMapped, s.irisMapped);
  set(PayloadField::zoomMapped, s.zoomMapped);
  set(PayloadField::frontLensShift, s.frontLensShift);
  set(PayloadField::focalNormX, focalFromFov(s.fovX));
  set(PayloadField::focalNormY, focalFromFov(s.fovY));
  set(PayloadField::centerNormX, centerNormXFromOffset(s.centerX));
  set(PayloadField::centerNormY, centerNormYFromOffset(s.centerY));
  set(PayloadField::k1, s.k1);
  set(PayloadField::k2, s.k2);
  return w;
}

namespace {

// `fields` with every payload field its payload length does not carry set to
// 0, as the host reads them.
WireFields carriedFields(const WireFields& fields) {
  WireFields w = fields;
  // The fields carried are the first ones of kPayloadFields, so its order must be that of the
  // payload.
  for (std::size_t i = fieldsCarried(w.payloadLength); i < protocol::kPayloadFields.size(); ++i)
    w.setBits(protocol::kPayloadFields[i].field, 0);
  return w;
}

// The field of view the host derives from a normalised focal length: as
// intended, 180 for a focal length of 0 (a field not carried), NaN for NaN.
float hostFov(float focal, double intended) {
  if (std::isnan(focal)) return focal;
  return focal == 0.0f ? 180.0f : static_cast<float>(intended);
}

}  // namespace

// wire must already hold a field fault, since its payload length and values decide what the host
// sees. The pose and the intended fields of view come from s, not from the values on the wire.
HostValues expectedHostValues(const WireFields& wire, const CameraSample& s) {
  using namespace protocol;
  const WireFields w = carriedFields(wire);
  HostCamera camera = s.camera;
  HostAngles angles = hostReportedAngles(s.camera);
  if (fieldsCarried(w.payloadLength) <= 2) {
    // No pose: a zero translation and rotation vector.
    camera.posx = camera.posy = camera.posz = 0.0;
    angles = {-180.0, 0.0, 180.0};
  }
  HostValues v{};
  v[kVersionMajor] = static_cast<float>(w.versionMajor);
  v[kVersionMinor] = static_cast<float>(w.versionMinor);
  v[kVersionRevision] = static_cast<float>(w.versionRevision);
  v[kPacketNumber] = static_cast<float>(w.number(PayloadField::packetNumber));
  v[kTimecode] = static_cast<float>(w.number(PayloadField::timecode));
  v[kPosX] = static_cast<float>(camera.posx);
  v[kPosY] = static_cast<float>(camera.posy);
  v[kPosZ] = static_cast<float>(camera.posz);
  v[kPan] = static_cast<float>(angles.pan);
  v[kTilt] = static_cast<float>(angles.tilt);
  v[kRoll] = static_cast<float>(angles.roll);
  const auto carried = [&w](PayloadField field) { return w.value(field); };
  v[kFocus] = carried(PayloadField::focus) * 100000.0f;
  v[kIris] = carried(PayloadField::iris) * 100000.0f;
  v[kZoom] = carried(PayloadField::zoom) * 100000.0f;
  v[kFocusMapped] = carried(PayloadField::focusMapped);
  v[kIrisMapped] = carried(PayloadField::irisMapped);
  v[kZoomMapped] = carried(PayloadField::zoomMapped);
  v[kFrontLensShift] = carried(PayloadField::frontLensShift);
  v[kFovX] = hostFov(carried(PayloadField::focalNormX), s.fovX);
  v[kFovY] = hostFov(carried(PayloadField::focalNormY), s.fovY);
  // The middle, 0.5, maps to 0, and the vertical axis is turned round: 0.51 gives about 20 for x
  // and about -20 for y.
  v[kCenterX] = (carried(PayloadField::centerNormX) - 0.5f) * 2000.0f;
  v[kCenterY] = (0.5f - carried(PayloadField::centerNormY)) * 2000.0f;
  v[kK1] = carried(PayloadField::k1) * 4.0f;
  v[kK2] = carried(PayloadField::k2) * 16.0f;
  return v;
}

std::uint64_t packetCountFor(double duration, double rate) {
  // Rounds up, so 599.4 gives 600, while a product of 3.0000000000000004 is lowered to about
  // 2.999999997 and gives 3, not 4. A product of 0 gives 0.
  const double exact = duration * rate;
  // Guard against a product a rounding step above a whole number.
  return static_cast<std::uint64_t>(std::ceil(exact - 1e-9 * std::fmax(1.0, exact)));
}

SimulationSummary runSimulation(const SimulationConfig& config,
                                const std::function<void(const GeneratedPacket&)>& onPacket,
                                const std::function<void(const Datagram&)>& onDatagram) {
  const double duration = static_cast<double>(config.count) / config.rate;
  // A count of 0 makes the duration 0, by which Scenario::at would divide, so 1 takes its place.
  const Scenario scenario(config.scenario, duration > 0.0 ? duration : 1.0);
  const std::size_t packetSize = protocol::kStaticSectionSize + config.header.payloadLength;
  FaultPlanner planner(config.faults, config.count, packetSize);
  // At least 1, because the timecode is taken modulo this, and 0.4 Hz would round to 0.
  const long long framesPerSecond = std::max(1LL, std::llround(config.rate));

  SimulationSummary summary;
  std::optional<GeneratedPacket> held;  // a reorder waiting for its partner
  const auto send = [&](const GeneratedPacket& packet, const std::vector<std::uint8_t>& bytes,
                        double time) {
    onDatagram(Datagram{bytes, packet.index, time});
    ++summary.sent;
  };

  for (std::uint64_t i = 0; i < config.count; ++i) {
    GeneratedPacket packet;
    packet.index = i;
    packet.time = static_cast<double>(i) / config.rate;
    packet.intended = scenario.at(packet.time);
    WireFields header = config.header;
    // Wraps at 256: a start of 250 gives 4 for i = 10.
    header.setNumber(PayloadField::packetNumber,
                     static_cast<std::uint8_t>((config.header.number(PayloadField::packetNumber) + i) & 0xFF));
    // Counts packets within a second: at 59.94 Hz the divisor is 60, and i = 125 gives 5.
    header.setNumber(PayloadField::timecode,
                     static_cast<std::uint8_t>(i % static_cast<std::uint64_t>(framesPerSecond) & 0xFF));
    packet.wire = wireFieldsFromSample(packet.intended, header);
    const FaultKind kind = planner.next(i);
    const bool fieldFault = kind == FaultKind::Short || kind == FaultKind::Nan;
    if (fieldFault) packet.fault = applyFieldFault(kind, config.faults.seed, i, packet.wire);
    packet.bytes = encodeTrackingPacket(packet.wire);
    packet.hostValues = expectedHostValues(packet.wire, packet.intended);

    // A copy, so that packet.bytes keeps the encoding as it was before a fault on the bytes.
    std::vector<std::uint8_t> sent = packet.bytes;
    if (!fieldFault) packet.fault = applyFault(kind, config.faults.seed, i, sent);
    summary.faults.add(kind);
    ++summary.generated;
    onPacket(packet);

    switch (kind) {
      case FaultKind::Drop:
        break;
      case FaultKind::Reorder:
        // Kept back until the next index has been handled: with 4 held, the order sent is 3, 5, 4,
        // 6.
        held = std::move(packet);
        break;
      case FaultKind::Duplicate:
        send(packet, sent, packet.time);
        send(packet, sent, packet.time);
        break;
      default:
        send(packet, sent, packet.time);
        break;
    }
    // The index test keeps a packet from being released in the same turn it was held. It goes out
    // with the time of the packet that overtook it, so the times given to onDatagram do not run
    // backwards.
    if (held && held->index != i) {
      send(*held, held->bytes, packet.time);
      held.reset();
    }
  }
  return summary;
}

}  // namespace kestrovalin::tracksim
