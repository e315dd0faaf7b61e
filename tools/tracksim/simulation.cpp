#include <kestrovalin/tracksim/simulation.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrovalin::tracksim {

WireFields wireFieldsFromSample(const CameraSample& s, const WireFields& header) {
  WireFields w = header;
  const WirePose pose = wirePoseFromHostCamera(s.camera);
  w.posX = static_cast<float>(pose.translation[0]);
  w.posY = static_cast<float>(pose.translation[1]);
  w.posZ = static_cast<float>(pose.translation[2]);
  w.rotX = static_cast<float>(pose.rotation[0]);
  w.rotY = static_cast<float>(pose.rotation[1]);
  w.rotZ = static_cast<float>(pose.rotation[2]);
  w.focus = static_cast<float>(s.focus);
  w.iris = static_cast<float>(s.iris);
  w.zoom = static_cast<float>(s.zoom);
  w.focusMapped = static_cast<float>(s.focusMapped);
  w.irisMapped = static_cast<float>(s.irisMapped);
  w.zoomMapped = static_cast<float>(s.zoomMapped);
  w.frontLensShift = static_cast<float>(s.frontLensShift);
  w.focalNormX = static_cast<float>(focalFromFov(s.fovX));
  w.focalNormY = static_cast<float>(focalFromFov(s.fovY));
  w.centerNormX = static_cast<float>(centerNormXFromOffset(s.centerX));
  w.centerNormY = static_cast<float>(centerNormYFromOffset(s.centerY));
  w.k1 = static_cast<float>(s.k1);
  w.k2 = static_cast<float>(s.k2);
  return w;
}

namespace {

// `fields` with every payload field its payload length does not carry set to
// 0, as the host reads them.
WireFields carriedFields(const WireFields& fields) {
  WireFields w = fields;
  const std::size_t carried = fieldsCarried(w.payloadLength);
  std::uint8_t* const integers[] = {&w.packetNumber, &w.timecode};
  float* const floats[] = {&w.posX,       &w.posY,        &w.posZ,       &w.rotX,           &w.rotY,
                           &w.rotZ,       &w.focus,       &w.iris,       &w.zoom,           &w.focusMapped,
                           &w.irisMapped, &w.zoomMapped,  &w.frontLensShift, &w.focalNormX, &w.focalNormY,
                           &w.centerNormX, &w.centerNormY};
  for (std::size_t i = carried; i < 2; ++i) *integers[i] = 0;
  for (std::size_t i = carried < 2 ? 0 : carried - 2; i < std::size(floats); ++i) *floats[i] = 0.0f;
  if (carried < 20) w.uninterpreted1 = 0;
  if (carried < 21) w.uninterpreted2 = 0;
  if (carried < 22) w.k1 = 0.0f;
  if (carried < 23) w.k2 = 0.0f;
  return w;
}

// The field of view the host derives from a normalised focal length: as
// intended, 180 for a focal length of 0 (a field not carried), NaN for NaN.
float hostFov(float focal, double intended) {
  if (std::isnan(focal)) return focal;
  return focal == 0.0f ? 180.0f : static_cast<float>(intended);
}

}  // namespace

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
  v[kPacketNumber] = static_cast<float>(w.packetNumber);
  v[kTimecode] = static_cast<float>(w.timecode);
  v[kPosX] = static_cast<float>(camera.posx);
  v[kPosY] = static_cast<float>(camera.posy);
  v[kPosZ] = static_cast<float>(camera.posz);
  v[kPan] = static_cast<float>(angles.pan);
  v[kTilt] = static_cast<float>(angles.tilt);
  v[kRoll] = static_cast<float>(angles.roll);
  v[kFocus] = w.focus * 100000.0f;
  v[kIris] = w.iris * 100000.0f;
  v[kZoom] = w.zoom * 100000.0f;
  v[kFocusMapped] = w.focusMapped;
  v[kIrisMapped] = w.irisMapped;
  v[kZoomMapped] = w.zoomMapped;
  v[kFrontLensShift] = w.frontLensShift;
  v[kFovX] = hostFov(w.focalNormX, s.fovX);
  v[kFovY] = hostFov(w.focalNormY, s.fovY);
  v[kCenterX] = (w.centerNormX - 0.5f) * 2000.0f;
  v[kCenterY] = (0.5f - w.centerNormY) * 2000.0f;
  v[kK1] = w.k1 * 4.0f;
  v[kK2] = w.k2 * 16.0f;
  return v;
}

std::uint64_t packetCountFor(double duration, double rate) {
  const double exact = duration * rate;
  // Guard against a product a rounding step above a whole number.
  return static_cast<std::uint64_t>(std::ceil(exact - 1e-9 * std::fmax(1.0, exact)));
}

SimulationSummary runSimulation(const SimulationConfig& config,
                                const std::function<void(const GeneratedPacket&)>& onPacket,
                                const std::function<void(const Datagram&)>& onDatagram) {
  const double duration = static_cast<double>(config.count) / config.rate;
  const Scenario scenario(config.scenario, duration > 0.0 ? duration : 1.0);
  const std::size_t packetSize = protocol::kStaticSectionSize + config.header.payloadLength;
  FaultPlanner planner(config.faults, config.count, packetSize);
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
    header.packetNumber = static_cast<std::uint8_t>((config.header.packetNumber + i) & 0xFF);
    header.timecode =
        static_cast<std::uint8_t>(i % static_cast<std::uint64_t>(framesPerSecond) & 0xFF);
    packet.wire = wireFieldsFromSample(packet.intended, header);
    const FaultKind kind = planner.next(i);
    const bool fieldFault = kind == FaultKind::Short || kind == FaultKind::Nan;
    if (fieldFault) packet.fault = applyFieldFault(kind, config.faults.seed, i, packet.wire);
    packet.bytes = encodeTrackingPacket(packet.wire);
    packet.hostValues = expectedHostValues(packet.wire, packet.intended);

    std::vector<std::uint8_t> sent = packet.bytes;
    if (!fieldFault) packet.fault = applyFault(kind, config.faults.seed, i, sent);
    summary.faults.add(kind);
    ++summary.generated;
    onPacket(packet);

    switch (kind) {
      case FaultKind::Drop:
        break;
      case FaultKind::Reorder:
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
    if (held && held->index != i) {
      send(*held, held->bytes, packet.time);
      held.reset();
    }
  }
  return summary;
}

}  // namespace kestrovalin::tracksim
