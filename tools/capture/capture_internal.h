// Format back ends behind openCapture / open*Writer. Not for use outside
// tools/capture.
#pragma once

#include <memory>
#include <string>

#include <kestrovalin/capture/capture.h>

namespace kestrovalin::capture::detail {

std::unique_ptr<CaptureReader> openTextReader(const std::string& path);

#if KV_HAVE_PCAP
std::unique_ptr<CaptureReader> openPcapReader(const std::string& path, CaptureFormat format,
                                              const CaptureOptions& options);
std::unique_ptr<PacketWriter> openPcapFileWriter(const std::string& path,
                                                 const PcapWriterOptions& options);
#endif

}  // namespace kestrovalin::capture::detail
