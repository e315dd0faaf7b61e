/*
 * Stops a command whose output would overwrite one of its inputs or another of its outputs. Every
 * named path is first turned into an Identity, then each output is compared with all inputs and
 * with the outputs before it; the first match throws. Existing files are compared by device and
 * file number, which sees through links and different spellings, and files still to be created by
 * their resolved absolute path. The overload that takes a command name reports the same finding as
 * a UsageError.
 */
#include <kestrovalin/foundation/same_file.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/text_encoding.h>
#include <kestrovalin/foundation/usage_error.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kestrovalin::foundation {
namespace {

// `exists` decides which fields count: device and file for an existing file, absolute for one that
// does not exist yet.
struct Identity {
  bool exists = false;
  bool special = false;  // a device, pipe or socket
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::string absolute;  // for a file still to be created
};

std::string absolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path given = fileSystemPath(path);
  // Resolves links in the part of the path that exists and appends the rest: with /a/link pointing
  // to /b, /a/link/new.txt becomes /b/new.txt.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(given, error), error);
  if (error) resolved = given.lexically_normal();
  return pathText(resolved.lexically_normal());
}

// Whether two absolute paths name the same file: byte for byte on POSIX; on
// Windows without regard to case, as its file systems compare names (ß, É
// and every other letter included, not only ASCII).
bool samePath(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  const std::wstring wideA = wideText(a), wideB = wideText(b);
  return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                              static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

Identity identify(const std::string& path) {
  Identity identity;
#if defined(_WIN32)
  const HANDLE handle = CreateFileW(wideText(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    identity.exists = true;
    BY_HANDLE_FILE_INFORMATION info{};
    // A disk file whose numbers cannot be read is marked special too, so zeros left in device and
    // file are not compared as an identity.
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0) {
      identity.special = true;
    } else {
      identity.device = info.dwVolumeSerialNumber;
      identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(handle);
    return identity;
  }
#else
  struct stat status{};
  if (::stat(path.c_str(), &status) == 0) {
    identity.exists = true;
    identity.special = !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return identity;
  }
#endif
  identity.absolute = absolutePath(path);
  return identity;
}

bool sameFile(const Identity& a, const Identity& b) {
  // Special files never match, so one device such as /dev/null can serve several roles. A file
  // that exists cannot be one that does not.
  if (a.exists != b.exists || a.special || b.special) return false;
  if (a.exists) return a.device == b.device && a.file == b.file;
  return samePath(a.absolute, b.absolute);
}

std::string named(const NamedFile& file) { return file.role + " '" + file.path + "'"; }

}  // namespace

void refuseSameFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  std::vector<Identity> inputIds, outputIds;
  // An empty path gets a placeholder to keep the indexes of both lists in step. Two placeholders
  // would compare as equal, so the loops below must skip empty paths.
  for (const NamedFile& input : inputs) inputIds.push_back(input.path.empty() ? Identity{} : identify(input.path));
  for (const NamedFile& output : outputs) outputIds.push_back(output.path.empty() ? Identity{} : identify(output.path));
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    if (outputs[o].path.empty()) continue;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!inputs[i].path.empty() && sameFile(outputIds[o], inputIds[i]))
        throw SameFileError(named(outputs[o]) + " is the same file as " + named(inputs[i]) +
                            ": an output must not overwrite an input; nothing was written");
    // Looking only at earlier outputs checks each pair once and never an output against itself:
    // for three outputs, 1-0, 2-0 and 2-1.
    for (std::size_t other = 0; other < o; ++other)
      if (!outputs[other].path.empty() && sameFile(outputIds[o], outputIds[other]))
        throw SameFileError(named(outputs[other]) + " and " + named(outputs[o]) +
                            " are the same file: each output needs a file of its own; nothing was written");
  }
}

void refuseSameFiles(const std::string& command, const std::vector<NamedFile>& inputs,
                     const std::vector<NamedFile>& outputs) {
  try {
    refuseSameFiles(inputs, outputs);
  } catch (const SameFileError& error) {
    throw UsageError(command, error.what());
  }
}

}  // namespace kestrovalin::foundation
