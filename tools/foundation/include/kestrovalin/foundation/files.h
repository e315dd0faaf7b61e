#pragma once
// Files the tools open, read line by line, and write for the user whole or
// not at all.
//
// Every path is UTF-8 text on every platform: on Windows it goes to the wide
// (UTF-16) API, so that the file opened is the one the user named, whatever
// the system's ANSI code page; elsewhere its bytes are the name. Open, stat,
// rename and remove files only through these functions.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrovalin::foundation {

// std::fopen for a UTF-8 path (_wfopen on Windows; "wb" there through
// openDescriptor, so not inherited). Null on failure, with errno set.
std::FILE* openFile(const std::string& path, const char* mode);

// `fd` as a C stream opened with `mode` ("wb"), which owns it from then on.
// Null on failure, with `fd` closed and errno set.
std::FILE* streamOnDescriptor(int fd, const char* mode);

// open(2) for a UTF-8 path (_wopen on Windows), with the POSIX flag names
// (O_WRONLY, O_CREAT, ...) of <fcntl.h>; on Windows the file is always
// binary and not inherited, and O_TRUNC empties a file that holds bytes
// after opening it (a new file is not truncated). -1 on failure, with errno
// set.
int openDescriptor(const std::string& path, int flags, int permissions = 0666);

// Waits until the data of the file at `path` that the system still holds in
// its cache is on the disk (fsync; on Windows FlushFileBuffers, which needs
// the right to write the file). false on failure, with errno set.
bool flushToDisk(const std::string& path);

// Renames `from` to `to`, replacing an existing `to` (on Windows
// MoveFileExW, written through: the move, not the file's data, which
// flushToDisk writes). false on failure, with errno set.
bool renameFile(const std::string& from, const std::string& to);

// Removes the file at `path`. false on failure, with errno set.
bool removeFile(const std::string& path);

// The size in bytes of the open file `file`, -1 when the system cannot tell.
long long fileSize(std::FILE* file) noexcept;

// Cuts the file open on descriptor `fd` back to `size` bytes. false where the
// system refuses, with errno set; the file is then as it was.
bool cutFileTo(int fd, std::uint64_t size) noexcept;

// Asks the system to start writing the `size` bytes at `offset` of the file
// open on `fd` to the disk, without waiting for it (Linux: sync_file_range),
// so that a later fsync of a large file has only its end left to wait for.
// A hint: where the system has no such call it does nothing; a failure of the
// writing itself is reported by the fsync.
void startWritingBack(int fd, std::uint64_t offset, std::uint64_t size) noexcept;

// The std::filesystem path of a UTF-8 path, and back.
std::filesystem::path fileSystemPath(const std::string& path);
std::string pathText(const std::filesystem::path& path);

// Whether Windows takes the last component of `path` (after the last '/' or
// '\\', or a drive "C:") for a device, not a file: CON, PRN, AUX, COM1-COM9
// and LPT1-LPT9 (also with the superscript digits 1-3), in any case, with or
// without an extension ("con.txt"), trailing dots and spaces ignored.
// NUL, the null device, is not one: it takes an output. The same answer on
// every platform; only Windows refuses such names.
bool isWindowsDeviceName(std::string_view path);

// Reads one line of `file` into `line` without its end ("\n"); false at the
// end of the file. Throws std::runtime_error naming `path` on a read error.
bool readLine(std::FILE* file, const std::string& path, std::string& line);

// Writes `text` through an OutputFile: to `path`.partial beside `path`,
// put in place when complete, so that `path` holds the whole text or stays
// as it was. Without `putInPlace` (a run that did not end well), the text
// stays in `path`.partial. Throws OutputRefused when `path` cannot take an
// output (checkOutputTarget), OutputError (a std::runtime_error) naming the
// file and the reason when it cannot be written; a partial file that holds
// part of the text stays.
void writeFileWhole(const std::string& path, const std::string& text, bool putInPlace = true);

}  // namespace kestrovalin::foundation
