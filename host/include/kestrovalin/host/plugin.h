#pragma once
// Loading a tracking-data plugin the way the host does: by path, resolving the
// seven exports by their undecorated names.
#include <memory>
#include <stdexcept>
#include <string>

#include <kestrovalin/rilo_plugin.h>

namespace kestrovalin::host {

// The plugin's entry points; valid while the owning Plugin is alive.
struct PluginExports {
  GetNameFn getName = nullptr;
  GetRiloVersionFn getRiloVersion = nullptr;
  SetDefaultParamsFn setDefaultParams = nullptr;
  LoadDefaultTickCountFn loadDefaultTickCount = nullptr;
  InitializeParameterNamesFn initializeParameterNames = nullptr;
  VerifyChecksumFn verifyChecksum = nullptr;
  InsertTrackdataFn insertTrackdata = nullptr;
};

// Thrown when the library cannot be loaded or lacks an export; what() names
// the path and carries the system loader's own error text, or says that the
// file is a library of the other platform (a Windows DLL on Linux, a Linux
// shared library on Windows) and how to load it.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open plugin library. Unloads it on destruction. Move-only.
class Plugin {
 public:
  // Loads the library at `path` (UTF-8). A relative path is taken relative to
  // the current directory, never looked up on the system's library path.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(Plugin&&) noexcept;
  Plugin& operator=(Plugin&&) noexcept;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const PluginExports& exports() const noexcept { return exports_; }
  const std::string& path() const noexcept { return path_; }

 private:
  void unload() noexcept;

  std::string path_;
  void* module_ = nullptr;
  PluginExports exports_;
};

}  // namespace kestrovalin::host
