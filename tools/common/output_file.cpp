/*
 * Lets output be written under a temporary name, so that an existing target keeps its old content
 * until commit() renames the new file over it. The constructor classifies the target, creates an
 * empty temporary file beside it and keeps that name in writePath_; the content has to be written
 * there before commit(). While temporary_ is set the object owns that file, and discard(), also
 * run by the destructor, removes it. A device or pipe is written directly instead.
 */
#include <kestrovalin/tools/output_file.h>
#include <kestrovalin/tools/files.h>
#include <kestrovalin/tools/text_encoding.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrovalin::tools {
namespace {

namespace fs = std::filesystem;

enum class TargetKind { Missing, Regular, Folder, Special };

#if defined(_WIN32)
TargetKind targetKind(const std::string& path, unsigned& mode) {
  mode = 0;
  // Access 0 is enough to query the type, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW
  // open a folder; without it a folder would count as Missing.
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

unsigned long processId() { return static_cast<unsigned long>(_getpid()); }

bool makeDurable(const std::string&) { return true; }  // MoveFileEx writes through
bool setMode(const std::string&, unsigned) { return true; }

#else
TargetKind targetKind(const std::string& path, unsigned& mode) {
  struct stat status{};
  mode = 0;
  if (::stat(path.c_str(), &status) != 0) return TargetKind::Missing;
  // Keeps the permission, set-id and sticky bits and drops the file type, so that setMode() can
  // hand the value to chmod().
  mode = static_cast<unsigned>(status.st_mode & 07777);
  if (S_ISDIR(status.st_mode)) return TargetKind::Folder;
  return S_ISREG(status.st_mode) ? TargetKind::Regular : TargetKind::Special;
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

bool makeDurable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  // close() may change errno, and commit() words its error from the one fsync() left.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool setMode(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

#endif

// The mode argument is filtered by the umask, as for any new file.
int createExclusive(const std::string& path) {
  const int fd = openDescriptor(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
  }
  // The descriptor is closed by now, so only its sign tells the caller anything.
  return fd;
}

// A fresh name beside `target`: ".<name>.<pid>-<n>.tmp".
std::string temporaryName(const fs::path& target, unsigned attempt) {
  static unsigned counter = 0;
  const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  // At most 43 characters: a 20-digit process id, a 10-digit number, six hex digits and seven
  // fixed ones.
  std::snprintf(suffix, sizeof suffix, ".%lu-%u-%llx.tmp", processId(), ++counter + attempt, ticks & 0xffffffULL);
  // Staying in the target's folder keeps the later rename within one file system.
  return pathText(target.parent_path() / fileSystemPath("." + pathText(target.filename()) + suffix));
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  const TargetKind kind = targetKind(target_, mode_);
  if (kind == TargetKind::Folder) throw OutputError(target_ + ": is a folder, not a file");
  if (kind == TargetKind::Special) {
    writePath_ = target_;
    return;
  }
  existed_ = kind == TargetKind::Regular;
  // Through a symbolic link, the file it reaches is the one replaced.
  std::error_code error;
  fs::path real = existed_ ? fs::canonical(fileSystemPath(target_), error) : fileSystemPath(target_);
  if (error) real = fileSystemPath(target_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = temporaryName(real, attempt);
    if (createExclusive(candidate) >= 0) {
      writePath_ = candidate;
      temporary_ = true;
      replaced_ = pathText(real);
      return;
    }
    // Only a taken name is worth another try; a missing folder would fail the same way each time.
    if (errno != EEXIST) break;
  }
  throw OutputError(target_ + ": cannot create: " + std::strerror(errno));
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), writePath_(std::move(other.writePath_)),
      replaced_(std::move(other.replaced_)), temporary_(other.temporary_), existed_(other.existed_),
      mode_(other.mode_) {
  // The file now belongs to the new object; otherwise the destructor of `other` would remove it.
  other.temporary_ = false;
}

std::string OutputFile::nameTarget(std::string message) const {
  if (writePath_ == target_ || writePath_.empty()) return message;
  // The search goes on behind the inserted target, so the replacement itself is never searched.
  for (std::size_t at = message.find(writePath_); at != std::string::npos;
       at = message.find(writePath_, at + target_.size()))
    message.replace(at, writePath_.size(), target_);
  return message;
}

void OutputFile::commit() {
  if (!temporary_) return;
  // The order matters: the content is synced and the mode set before the rename, so the target's
  // name never leads to a file with the wrong mode or, after a crash, with missing data. The chain
  // stops at the first failure.
  const bool done = makeDurable(writePath_) && (!existed_ || setMode(writePath_, mode_)) && renameFile(writePath_, replaced_);
  if (done) {
    temporary_ = false;
    return;
  }
  // Taken before discard(), since removing the file may change errno.
  const std::string reason = std::strerror(errno);
  discard();
  throw OutputError(target_ + ": cannot put the finished file in place: " + reason);
}

void OutputFile::discard() noexcept {
  if (!temporary_) return;
  removeFile(writePath_);
  temporary_ = false;
}

}  // namespace kestrovalin::tools
