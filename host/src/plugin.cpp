#include <kestrovalin/host/plugin.h>

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kestrovalin::host {
namespace {

#if defined(_WIN32)

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string systemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string result;
  if (n > 0 && text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), result.data(), bytes, nullptr, nullptr);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
      result.pop_back();
  }
  if (text) LocalFree(text);
  return result + " (error " + std::to_string(code) + ")";
}

void* openLibrary(const std::string& path) {
  const std::wstring wide = widen(path);
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  const wchar_t* target = (n > 0 && n < std::size(full)) ? full : wide.c_str();
  HMODULE module = LoadLibraryExW(target, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) throw LoadError("cannot load plugin '" + path + "': " + systemErrorText(GetLastError()));
  return module;
}

void* findSymbol(void* module, const char* name, const std::string& path) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(module), name);
  if (!symbol)
    throw LoadError("plugin '" + path + "' lacks the export " + name + ": " + systemErrorText(GetLastError()));
  return reinterpret_cast<void*>(symbol);
}

void closeLibrary(void* module) noexcept { FreeLibrary(static_cast<HMODULE>(module)); }

#else

void* openLibrary(const std::string& path) {
  // A name without a slash would be searched on the library path; load the
  // file that was named instead.
  const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* module = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* text = dlerror();
    throw LoadError("cannot load plugin '" + path + "': " + (text ? text : "unknown error"));
  }
  return module;
}

void* findSymbol(void* module, const char* name, const std::string& path) {
  dlerror();
  void* symbol = dlsym(module, name);
  if (!symbol) {
    const char* text = dlerror();
    throw LoadError("plugin '" + path + "' lacks the export " + name + ": " +
                    (text ? text : "symbol is null"));
  }
  return symbol;
}

void closeLibrary(void* module) noexcept { dlclose(module); }

#endif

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
    unload();
    throw;
  }
}

Plugin::~Plugin() { unload(); }

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)), module_(std::exchange(other.module_, nullptr)), exports_(other.exports_) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    unload();
    path_ = std::move(other.path_);
    module_ = std::exchange(other.module_, nullptr);
    exports_ = other.exports_;
  }
  return *this;
}

void Plugin::unload() noexcept {
  if (module_) closeLibrary(std::exchange(module_, nullptr));
  exports_ = {};
}

}  // namespace kestrovalin::host
