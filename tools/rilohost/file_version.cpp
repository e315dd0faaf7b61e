/*
 * Reads the fixed version numbers from a module's version resource through the Windows API. Each
 * step that fails gives nullopt, with no reason kept.
 */
#include <kestrovalin/rilohost/file_version.h>

#include <windows.h>

#include <vector>

#include <kestrovalin/foundation/text_encoding.h>

namespace kestrovalin::rilohost {

std::optional<std::string> fileVersionOf(const std::string& path) {
  const std::wstring wide = foundation::wideText(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::nullopt;
  // VerQueryValueW points this into block, so it is not freed separately and is valid only while
  // block lives.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BDu)
    return std::nullopt;
  // Each 32-bit half packs two 16-bit numbers, the high word first: 0x00020005 gives "2.5".
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace kestrovalin::rilohost
