/*
 * Guards an output so that its target changes only when the data is complete. A target is
 * classified, followed through a symbolic link and checked; the OutputFile constructor then
 * creates a partial file beside the file to be replaced, and commit() renames it into place.
 * Devices and pipes are written directly, without a partial file. The destructor removes a partial
 * file only if it is empty, so data from a run that failed stays on disk and makes the next run
 * refuse. The platform branches supply the same set of helpers to the shared code below them.
 */
#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/files.h>
#include <kestrovalin/foundation/text_encoding.h>
#include <kestrovalin/foundation/usage_error.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrovalin::foundation {
namespace {

namespace fs = std::filesystem;

enum class TargetKind { Missing, Regular, Folder, Special };

[[noreturn]] void refuse(const std::string& target, const std::string& why) {
  throw OutputRefused(target + ": " + why);
}

// The folder `path` is in, as the system names it ("." for a bare name).
std::string folderOf(const std::string& path) {
  const fs::path parent = fileSystemPath(path).parent_path();
  return parent.empty() ? std::string(".") : pathText(parent);
}

#if defined(_WIN32)
std::string windowsReason(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `text`, hence the cast of a pointer to the pointer; LocalFree must release it.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason =
      length > 0 && text != nullptr ? utf8Text(std::wstring(text, length)) : "Windows error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  // System messages usually end in a full stop and a line break, which would split the sentence
  // the reason is put into.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

TargetKind targetKind(const std::string& path) {
  // Access 0 asks only for information about the file, so programs that have it open do not get in
  // the way; FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
  const HANDLE handle = CreateFileW(wideText(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return TargetKind::Missing;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return TargetKind::Special;
  const DWORD attributes = GetFileAttributesW(wideText(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TargetKind::Folder;
  return TargetKind::Regular;
}

bool exists(const std::string& path) { return GetFileAttributesW(wideText(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void checkRegularTarget(const std::string& target) {
  const DWORD attributes = GetFileAttributesW(wideText(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    refuse(target, "the file is read-only; make it writable or choose another name");
  // The final rename opens the target for deletion: a program that holds it
  // open without sharing deletion stops it.
  const HANDLE handle = CreateFileW(wideText(target).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return;
  }
  // Read before any other call, as a later one could overwrite the code.
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION)
    refuse(target, "another program holds the file open, so it could not be replaced at the end (" +
                       windowsReason(code) + "); close it there or choose another name");
  refuse(target, "cannot be replaced: " + windowsReason(code));
}

void checkFolder(const std::string& target, const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(wideText(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    refuse(target, "cannot write there: the folder " + folder + " does not exist");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) refuse(target, "cannot write there: " + folder + " is not a folder");
}

void closeDescriptor(int fd) { _close(fd); }

// There is no mode to carry over here; true lets the chain of steps in commit() go on to the
// rename.
bool setMode(const std::string&, unsigned) { return true; }

// Returns -1 on failure, distinct from 0, so that withdrawIfEmpty() does not take an unreadable
// size for an empty file.
long long sizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data) == 0) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

unsigned modeOf(const std::string&) { return 0; }
#else
TargetKind targetKind(const std::string& path) {
  struct stat status{};
  // stat follows symbolic links, so a link to a regular file is Regular and a link to nothing is
  // Missing.
  if (::stat(path.c_str(), &status) != 0) return TargetKind::Missing;
  if (S_ISDIR(status.st_mode)) return TargetKind::Folder;
  return S_ISREG(status.st_mode) ? TargetKind::Regular : TargetKind::Special;
}

// lstat looks at the name itself: even a dangling link counts as existing, just as O_EXCL would
// fail on it.
bool exists(const std::string& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0;
}

// Read-only: the system says so (EACCES, EROFS), or no write permission is
// set at all, which the tools respect even where the user could override it.
void checkRegularTarget(const std::string& target) {
  struct stat status{};
  // 0222 covers the write bits of owner, group and others: 0444 & 0222 is 0 and is refused, while
  // 0644 leaves 0200 and goes on to access().
  if (::stat(target.c_str(), &status) == 0 && (status.st_mode & 0222) == 0)
    refuse(target, "the file is read-only; make it writable or choose another name");
  if (::access(target.c_str(), W_OK) != 0)
    refuse(target, std::string("the file cannot be replaced: ") + std::strerror(errno));
}

void checkFolder(const std::string& target, const std::string& folder) {
  struct stat status{};
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) refuse(target, "cannot write there: the folder " + folder + " does not exist");
    refuse(target, "cannot write there: " + folder + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) refuse(target, "cannot write there: " + folder + " is not a folder");
  if ((status.st_mode & 0222) == 0) refuse(target, "cannot write there: the folder " + folder + " is read-only");
  // Creating the partial file and renaming it change the folder's entries, which takes both write
  // and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    refuse(target, "cannot write there: the folder " + folder + ": " + std::strerror(errno));
}

void closeDescriptor(int fd) { ::close(fd); }

bool setMode(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

long long sizeOf(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<long long>(status.st_size);
}

unsigned modeOf(const std::string& path) {
  struct stat status{};
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  return ::stat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0u;
}
#endif

// The mode argument is filtered by the umask, as for any new file.
int createExclusive(const std::string& path) {
  // O_EXCL makes the check for an existing file and the creation one step, so two runs cannot both
  // claim the same partial file. The descriptor returned is already closed: only its sign means
  // anything.
  const int fd = openDescriptor(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) closeDescriptor(fd);
  return fd;
}

// The file an existing target really is: through a symbolic link, the file
// it reaches is the one replaced, and its partial file lies beside it.
std::string replacedFile(const std::string& target, TargetKind kind) {
  if (kind != TargetKind::Regular) return target;
  std::error_code error;
  if (!fs::is_symlink(fileSystemPath(target), error)) return target;
  const fs::path real = fs::canonical(fileSystemPath(target), error);
  // If the link cannot be resolved, the given name is used as it stands.
  return error ? target : pathText(real);
}

// The folder and the leftover are looked up beside `replaced`, but refusals about the folder or
// the file name `target`, which is what the user typed. If out.txt links to /data/real.txt, /data
// must be writable and /data/real.txt.partial must not exist.
void checkTarget(const std::string& target, TargetKind kind, const std::string& replaced,
                 const std::string& howToUseLeftover) {
  if (kind == TargetKind::Folder) refuse(target, "is a folder, not a file");
  if (kind == TargetKind::Special) return;
  checkFolder(target, folderOf(replaced));
  const std::string leftover = partialPath(replaced);
  if (exists(leftover))
    throw OutputRefused(leftover + " is left from an earlier run that did not end: it holds that run's data, which " +
                        "this run will not overwrite. Move it away (for example to another name) or remove it, " +
                        "then run again" + (howToUseLeftover.empty() ? "" : "; " + howToUseLeftover));
  if (kind == TargetKind::Regular) checkRegularTarget(target);
}

}  // namespace

std::string partialPath(const std::string& target) { return target + ".partial"; }

std::string groupedCount(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so the positions still to be visited do not shift: 1234567 becomes
  // 1234,567 at position 4, then 1,234,567 at position 1, where the loop ends.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void refuseDeviceName([[maybe_unused]] const std::string& target) {
#if defined(_WIN32)
  if (isWindowsDeviceName(target)) refuse(target, "is a reserved device name on Windows, not a file; choose another name");
#endif
}

// Makes the same checks as the OutputFile constructor but creates nothing, so it can run before
// any work is done.
void checkOutputTarget(const std::string& target, const std::string& howToUseLeftover) {
  refuseDeviceName(target);
  const TargetKind kind = targetKind(target);
  checkTarget(target, kind, replacedFile(target, kind), howToUseLeftover);
}

// Runs every step even after a refusal, so the user sees all the reasons at once. An exception
// other than OutputRefused ends the loop and passes through.
void refuseOutputs(const std::string& command, const std::vector<std::function<void()>>& steps) {
  std::vector<std::string> reasons;
  for (const std::function<void()>& step : steps) {
    try {
      step();
    } catch (const OutputRefused& refused) {
      reasons.emplace_back(refused.what());
    }
  }
  if (!reasons.empty()) throw Refusal(command, std::move(reasons));
}

OutputFile::OutputFile(std::string target, const std::string& howToUseLeftover) : target_(std::move(target)) {
  refuseDeviceName(target_);
  const TargetKind kind = targetKind(target_);
  replaced_ = replacedFile(target_, kind);
  checkTarget(target_, kind, replaced_, howToUseLeftover);
  if (kind == TargetKind::Special) {
    writePath_ = target_;
    return;
  }
  existed_ = kind == TargetKind::Regular;
  // Taken now because the rename puts a new file in the old one's place; commit() gives that file
  // this mode.
  if (existed_) mode_ = modeOf(replaced_);
  writePath_ = partialPath(replaced_);
  if (createExclusive(writePath_) < 0) {
    // Another run may have created the partial file since the check above; checking again then
    // gives the fuller message about a leftover.
    if (errno == EEXIST) checkTarget(target_, kind, replaced_, howToUseLeftover);
    throw OutputRefused(writePath_ + ": cannot create: " + std::strerror(errno));
  }
  partial_ = true;
}

OutputFile::~OutputFile() { withdrawIfEmpty(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), writePath_(std::move(other.writePath_)),
      replaced_(std::move(other.replaced_)), partial_(other.partial_), existed_(other.existed_), mode_(other.mode_) {
  // The file now belongs to the new object; otherwise the destructor of `other` could remove it
  // while it is still empty.
  other.partial_ = false;
}

void OutputFile::commit() {
  if (!partial_) return;
  // The order matters: data reaches the disk and the mode is set before the rename makes the file
  // visible under its final name. The first failure stops the chain with the target untouched. A
  // new file keeps the mode it was created with. Only the path is passed on, so a caller must have
  // written out its own buffered data first.
  if (flushToDisk(writePath_) && (!existed_ || setMode(writePath_, mode_)) && renameFile(writePath_, replaced_)) {
    partial_ = false;
    // From here on writePath_ names the finished file, and a second commit() returns at once.
    writePath_ = target_;
    return;
  }
  throw OutputError("cannot put " + writePath_ + " in place as " + target_ + ": " + std::strerror(errno) + "; " + writePath_ +
                    " is kept, complete, and " + target_ + " is as it was");
}

bool OutputFile::withdrawIfEmpty() noexcept {
  // A size of -1 also counts as not empty. If the removal fails, partial_ stays true and the file
  // is still owned.
  if (!partial_ || sizeOf(writePath_) != 0 || !removeFile(writePath_)) return false;
  partial_ = false;
  return true;
}

}  // namespace kestrovalin::foundation
