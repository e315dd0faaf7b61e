#pragma once
// Thin, portable wrappers over the C runtime's file descriptors, for pointing
// the process's standard streams elsewhere and back. The plugin writes through
// the same C runtime, so what these do reaches its console lines too.
// Each returns what the underlying call returns (-1 on failure, errno set).

#include <cstdio>

namespace kestrovalin::host::descriptors {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

int duplicate(int fd);              // a new descriptor for the same file, not inherited by children
int redirect(int from, int to);     // makes `to` refer to the file of `from`
int close(int fd);
int openForWriting(const char* path);  // created or truncated, owner read/write

// A C stream that writes to `fd` and owns it (fclose closes `fd`); null on failure.
std::FILE* writingStream(int fd);

// Flushes std::cout, std::cerr and the C streams stdout and stderr.
void flushStandardStreams() noexcept;

}  // namespace kestrovalin::host::descriptors
