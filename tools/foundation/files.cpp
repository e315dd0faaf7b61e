/*
 * Gives the tools one set of file operations over Windows and POSIX, with paths passed as strings.
 * On Windows the paths are widened first, and errors of direct system calls are translated by
 * errnoOf(), so that callers can read errno on both systems. writeFileWhole() combines openFile()
 * with an OutputFile to replace a file's content in one step. The functions at the end work on
 * files already open, which CsvFile uses to measure, cut and write back its output.
 */
#include <kestrovalin/foundation/files.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kestrovalin/foundation/output_file.h>
#include <kestrovalin/foundation/text_encoding.h>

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

#if defined(_WIN32)

namespace {

// The errno closest to a Windows error code, for strerror().
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    // Codes not listed become EIO, so strerror() still has an error to name.
    default: return EIO;
  }
}

// Whether `fd` is a disk file that holds bytes (a device or a pipe has
// nothing to cut). The length comes from seeking, which a handle opened
// only to write may do.
bool holdsBytes(int fd) {
  // The type is tested first, so a pipe is not asked for its length; a failed query gives -1 and
  // counts as no bytes.
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK && _filelengthi64(fd) > 0;
}

}  // namespace

std::FILE* openFile(const std::string& path, const char* mode) {
  // Only exactly "wb" takes the descriptor route below; modes such as "rb" or "ab" go straight to
  // the C runtime.
  if (std::strcmp(mode, "wb") != 0) return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
  // Through openDescriptor, which empties only a file that holds bytes.
  const int fd = openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return fd < 0 ? nullptr : streamOnDescriptor(fd, "wb");
}

// O_TRUNC is not handed to the C runtime, which opens such a file with
// CREATE_ALWAYS: Wine then truncates the file it has just created, and ext4
// writes a file truncated to nothing to the disk when it is closed (3-10 ms
// for 50 MB, where closing costs 0.2 ms otherwise). A file that holds bytes is
// emptied after it is opened; a new or empty one is left as it is.
int openDescriptor(const std::string& path, int flags, int permissions) {
  const int mode = ((permissions & 0200) != 0 ? _S_IWRITE : 0) | _S_IREAD;
  // _O_BINARY keeps '\n' from being written as "\r\n", and _O_NOINHERIT keeps child processes from
  // inheriting the descriptor, as O_CLOEXEC does on POSIX.
  const int fd = _wopen(wideText(path).c_str(), (flags & ~_O_TRUNC) | _O_BINARY | _O_NOINHERIT, mode);
  // Returns here when opening failed, no truncation was asked for, there is nothing to cut or the
  // cut worked. Only a failed cut goes on, to close the file and report its errno.
  if (fd < 0 || (flags & _O_TRUNC) == 0 || !holdsBytes(fd) || _chsize_s(fd, 0) == 0) return fd;
  const int error = errno;
  _close(fd);
  errno = error;
  return -1;
}

bool flushToDisk(const std::string& path) {
  // FlushFileBuffers needs a handle with write access, although nothing is written through it.
  const HANDLE handle = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());
    return false;
  }
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!flushed) errno = errnoOf(error);
  return flushed;
}

bool renameFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails with EXDEV instead of becoming a
  // copy that could stop halfway.
  if (MoveFileExW(wideText(from).c_str(), wideText(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return true;
  errno = errnoOf(GetLastError());
  return false;
}

bool removeFile(const std::string& path) { return _wremove(wideText(path).c_str()) == 0; }

std::filesystem::path fileSystemPath(const std::string& path) { return std::filesystem::path(wideText(path)); }

std::string pathText(const std::filesystem::path& path) { return utf8Text(path.wstring()); }

#else

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int openDescriptor(const std::string& path, int flags, int permissions) {
  return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permissions));
}

bool flushToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool renameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::filesystem::path fileSystemPath(const std::string& path) { return std::filesystem::path(path); }

std::string pathText(const std::filesystem::path& path) { return path.string(); }

#endif

// Takes over `fd`: fclose() on the stream closes it, and when no stream can be made it is closed
// here. The caller must not close it in either case.
std::FILE* streamOnDescriptor(int fd, const char* mode) {
#if defined(_WIN32)
  std::FILE* file = _fdopen(fd, mode);
#else
  std::FILE* file = fdopen(fd, mode);
#endif
  if (file == nullptr) {
    const int error = errno;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
    errno = error;
  }
  return file;
}

// Judges the last part of the path, cut at its first dot or colon and without regard to case:
// "logs/com1.txt" becomes "com1", then "COM1", and the digit 1 makes it a device name. "COM0" and
// "COM10" are not.
bool isWindowsDeviceName(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  // The drive of a path like "C:con" has to go first, or the cut at ':' below would leave just
  // "C".
  if (name.size() >= 2 && name[1] == ':' && separator == std::string_view::npos) name.remove_prefix(2);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX") return true;
  if (upper.rfind("COM", 0) != 0 && upper.rfind("LPT", 0) != 0) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // These take two bytes each, so the single-character test below cannot match them.
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  for (const std::string_view superscript : kSuperscripts)
    if (number == superscript) return true;
  return false;
}

// False means the end of the file: an empty line gives true with `line` empty, and a last line
// without '\n' still counts. Long lines are joined from chunks of up to 1023 bytes, so 1500 bytes
// arrive as 1023, then 477 with the '\n'.
bool readLine(std::FILE* file, const std::string& path, std::string& line) {
  line.clear();
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  if (std::ferror(file) != 0) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  return !line.empty();
}

void writeFileWhole(const std::string& path, const std::string& text, bool putInPlace) {
  OutputFile output(path);
  const std::string& partial = output.writePath();
  std::FILE* file = openFile(partial, "wb");
  if (file == nullptr) throw OutputError(partial + ": cannot write: " + std::strerror(errno));
  // Flushing here brings out a late error, such as a full disk, before fclose() can change errno.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    throw OutputError(partial + ": cannot write: " + std::strerror(written ? errno : writeErrno) + "; " + partial +
                      " is kept with the part written, and " + path + " is as it was");
  // Comes after fclose(), when no bytes are left in the stream's buffer.
  if (putInPlace) output.commit();
}

// Gives the size the system knows, without bytes still buffered in the stream, or -1 on failure.
long long fileSize(std::FILE* file) noexcept {
#if defined(_WIN32)
  struct _stat64 status {};
  return _fstat64(_fileno(file), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#else
  struct stat status {};
  return ::fstat(fileno(file), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#endif
}

// The file position stays where it was, so cutTo() then seeks to the new end; otherwise the next
// write would start beyond it.
bool cutFileTo(int fd, std::uint64_t size) noexcept {
#if defined(_WIN32)
  return _chsize_s(fd, static_cast<long long>(size)) == 0;
#else
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

// Starts the writing without waiting for it to finish, so it makes nothing durable and an fsync is
// still needed. On systems other than Linux it does nothing.
void startWritingBack([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t offset,
                      [[maybe_unused]] std::uint64_t size) noexcept {
#if defined(__linux__)
  const int saved = errno;
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  errno = saved;
#endif
}

}  // namespace kestrovalin::foundation
