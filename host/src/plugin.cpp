/*
 * Opens a plugin library, resolves its seven exports and keeps it loaded for as long as a Plugin
 * owns it. Each platform branch supplies the same helpers, openLibrary, findSymbol and
 * closeLibrary, and the code after them is shared. Failures in the first two become a LoadError;
 * when loading fails, otherPlatform first reads the head of the file to see whether it was built
 * for the other system. The module handle has one owner at a time, and null means there is nothing
 * to unload.
 */
#include <kestrovalin/host/plugin.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kestrovalin::host {
namespace {

// The first bytes of a library that tell its platform: an ELF
// identification, or a PE file's DOS header and the signature it points at
// (placed well within this by linkers).
constexpr std::size_t kHeadSize = 1024;

#if defined(_WIN32)

std::wstring widen(const std::string& utf8) {
  // MultiByteToWideChar rejects a length of zero, so an empty string is answered here. Otherwise
  // the first call measures and the second converts.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// `subject` fills the insert of messages that name it, such as
// "%1 is not a valid Win32 application.".
std::string systemErrorText(DWORD code, const std::string& subject) {
  wchar_t* text = nullptr;
  // With inserts ignored, a "%1" stays in the text and is filled in below; without that flag the
  // call would look for arguments that are not passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string result;
  if (n > 0 && text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), result.data(), bytes, nullptr, nullptr);
    // System messages end in a line break, which would split the error line built from them.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
      result.pop_back();
  }
  if (text) LocalFree(text);
  // The search resumes after the inserted subject, so a path that itself contains "%1" is not
  // expanded again without end. With the subject 'a.dll' in quotes, 7 characters, an insert at 0
  // continues at 7.
  for (std::size_t at = result.find("%1"); at != std::string::npos; at = result.find("%1", at + subject.size()))
    result.replace(at, 2, subject);
  return result + " (error " + std::to_string(code) + ")";
}

// "this is a Linux shared library: ..." when the file at `path` is an ELF
// file; empty otherwise, also when it cannot be read.
std::string otherPlatform(const std::string& path) {
  unsigned char head[kHeadSize];
  std::size_t size = 0;
  if (std::FILE* file = _wfopen(widen(path).c_str(), L"rb")) {
    size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  const bool elf = size >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  return elf ? "this is a Linux shared library: run rilohost on Linux" : std::string();
}

void* openLibrary(const std::string& path) {
  const std::wstring wide = widen(path);
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  // When the buffer is too small, the result is the size needed rather than the length written, so
  // n must be below the buffer size for `full` to be usable.
  const wchar_t* target = (n > 0 && n < std::size(full)) ? full : wide.c_str();
  // This flag makes Windows look for the plugin's own dependencies in the plugin's folder instead
  // of the executable's; it is specified for absolute paths, hence the expansion above.
  HMODULE module = LoadLibraryExW(target, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    // Read at once, because otherPlatform opens the file and may overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    const std::string advice = otherPlatform(path);
    throw LoadError("cannot load plugin '" + path + "': " +
                    (advice.empty() ? systemErrorText(error, "'" + path + "'") : advice));
  }
  return module;
}

void* findSymbol(void* module, const char* name, const std::string& path) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), name);
  if (!symbol)
    throw LoadError("plugin '" + path + "' lacks the export " + name + ": " + systemErrorText(GetLastError(), name));
  return reinterpret_cast<void*>(symbol);
}

void closeLibrary(void* module) noexcept { FreeLibrary(static_cast<HMODULE>(module)); }

#else

// "this is a Windows DLL: ..." when the file at `path` is a PE file; empty
// otherwise, also when it cannot be read.
std::string otherPlatform(const std::string& path) {
  constexpr std::size_t kSignatureOffsetAt = 0x3c;
  unsigned char head[kHeadSize];
  std::size_t size = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  // The four offset bytes at 0x3c to 0x3f are read below, so at least 64 bytes are needed; this
  // also keeps size - 4 from wrapping.
  if (size < kSignatureOffsetAt + 4 || head[0] != 'M' || head[1] != 'Z') return {};
  // Assembles the little-endian offset of the PE signature: bytes 80 00 00 00 in hexadecimal give
  // 128, so head[128] to head[131] are compared. In a full 1024-byte head the largest offset
  // accepted is 1020.
  const std::size_t signature = static_cast<std::size_t>(head[kSignatureOffsetAt]) |
                                static_cast<std::size_t>(head[kSignatureOffsetAt + 1]) << 8 |
                                static_cast<std::size_t>(head[kSignatureOffsetAt + 2]) << 16 |
                                static_cast<std::size_t>(head[kSignatureOffsetAt + 3]) << 24;
  const bool pe = signature <= size - 4 && head[signature] == 'P' && head[signature + 1] == 'E' &&
                  head[signature + 2] == 0 && head[signature + 3] == 0;
  return pe ? "this is a Windows DLL: run Rilohost.exe under Wine" : std::string();
}

void* openLibrary(const std::string& path) {
  // A name without a slash would be searched on the library path; load the
  // file that was named instead.
  const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
  // Discards any earlier error, so that the text read after a failure belongs to this call.
  dlerror();
  // RTLD_NOW resolves every undefined symbol during the load, so a host callback that the
  // executable does not export fails here and not in the middle of a later call. RTLD_LOCAL keeps
  // the plugin's symbols from serving libraries loaded afterwards.
  void* module = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* text = dlerror();
    const std::string advice = otherPlatform(target);
    throw LoadError("cannot load plugin '" + path + "': " +
                    (!advice.empty() ? advice : text ? std::string(text) : std::string("unknown error")));
  }
  return module;
}

void* findSymbol(void* module, const char* name, const std::string& path) {
  dlerror();
  void* symbol = dlsym(module, name);
  // dlsym can return null without reporting an error; such an export is refused as well, since
  // callers use the pointers without testing them.
  if (!symbol) {
    const char* text = dlerror();
    throw LoadError("plugin '" + path + "' lacks the export " + name + ": " +
                    (text ? text : "symbol is null"));
  }
  return symbol;
}

void closeLibrary(void* module) noexcept { dlclose(module); }

#endif

// The loader knows names only, so nothing checks that Fn matches the real signature; the type
// paired with each name below must be right.
template <typename Fn>
Fn resolve(void* module, const char* name, const std::string& path) {
  return reinterpret_cast<Fn>(findSymbol(module, name, path));
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path), module_(openLibrary(path)) {
  try {
    exports_.getName = resolve<GetNameFn>(module_, "GetName", path_);
    exports_.getRiloVersion = resolve<GetRiloVersionFn>(module_, "GetRiloVersion", path_);
    exports_.setDefaultParams = resolve<SetDefaultParamsFn>(module_, "SetDefaultParams", path_);
    exports_.loadDefaultTickCount = resolve<LoadDefaultTickCountFn>(module_, "LoadDefaultTickCount", path_);
    exports_.initializeParameterNames =
        resolve<InitializeParameterNamesFn>(module_, "InitializeParameterNames", path_);
    exports_.verifyChecksum = resolve<VerifyChecksumFn>(module_, "VerifyChecksum", path_);
    exports_.insertTrackdata = resolve<InsertTrackdataFn>(module_, "InsertTrackdata", path_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the library is closed
    // here before the error is passed on.
    unload();
    throw;
  }
}

Plugin::~Plugin() { unload(); }

// Leaves null in the source, so its destructor does not unload the library that this object now
// owns.
Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)), module_(std::exchange(other.module_, nullptr)), exports_(other.exports_) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  // Without this test, assigning an object to itself would unload its own library.
  if (this != &other) {
    unload();
    path_ = std::move(other.path_);
    module_ = std::exchange(other.module_, nullptr);
    exports_ = other.exports_;
  }
  return *this;
}

void Plugin::unload() noexcept {
  // The handle is cleared as it is passed on, so a repeated call closes nothing twice.
  if (module_) closeLibrary(std::exchange(module_, nullptr));
  // The entry points lead into the unloaded library, so they are reset to null with it.
  exports_ = {};
}

}  // namespace kestrovalin::host
