/*
 * Starts a program, or on POSIX also a forked function, as a child with chosen standard streams,
 * then waits for it, stops it and reports its exit code. Both platform branches keep the same
 * state: spawned_ says that a process exists, reaped_ that its end was seen, killed_ that it had
 * to be forced. endsWithin is where the end is noticed, so running, wait and stop all go through
 * it, and exitStatus is to be read after it returned true. runToEnd puts the steps in order:
 * construct, wait, then read the output files.
 */
#include <kestrovalin/testing/child_process.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <kestrovalin/testing/command_result.h>
#include <kestrovalin/testing/files.h>
#include <kestrovalin/testing/text.h>

#if defined(_WIN32)
#include <cwchar>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is the base for merging and is passed on
// unchanged when a setup adds nothing.
extern char** environ;
#endif

namespace kestrovalin::testing {

namespace {

// The entries of `own` with those of `extra` in place of (or beside) the
// entries of the same name.
std::vector<std::string> mergedEnvironment(std::vector<std::string> own, const std::vector<std::string>& extra) {
  // Own {A=1, AB=2} with extra {A=3} gives {AB=2, A=3}. Of two extra entries with one name the
  // later stays, as each pass first drops what is there.
  for (const std::string& entry : extra) {
    // The name keeps its '=', so "A=" does not match "AB=2". Entries of `extra` must contain one:
    // without it npos + 1 is 0, and the empty name matches everything.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::vector<std::string> kept;
    for (std::string& e : own)
      if (e.rfind(name, 0) != 0) kept.push_back(std::move(e));
    own = std::move(kept);
    own.push_back(entry);
  }
  return own;
}

}  // namespace

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& utf8) {
  // A length of 0 is an error to MultiByteToWideChar, so empty text never gets there. The first
  // call only measures; with the length given explicitly, no terminator is counted.
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The quoting CommandLineToArgvW and the C runtime undo: every argument in
// double quotes, backslashes doubled before a quote.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. For a\"b one is
    // pending at the quote, so 1 * 2 + 1 = 3 are written before it; in a\b the single one stays
    // single.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

// Call it directly after the failing function, before another API call replaces the error code.
std::string lastError(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

HANDLE openOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Sharing lets a test read the file while the child still writes to it; waitForText depends on
  // that.
  return CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void closeHandle(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Streams& streams, const ChildSetup& setup) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE;
  if (setup.inputPipe) {
    if (!CreatePipe(&in, &input_, &inherit, 0)) error_ = lastError("CreatePipe");
    // The child must not inherit the writing end: holding it, it would never see its own input
    // end.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  HANDLE out = streams.out.empty() ? INVALID_HANDLE_VALUE : openOutput(streams.out);
  // One path for both streams means one handle, so they share a file position and do not overwrite
  // each other.
  HANDLE err = streams.err.empty() ? INVALID_HANDLE_VALUE
               : streams.err == streams.out ? out
                                             : openOutput(streams.err);
  std::wstring commandLine;
  for (const std::string& arg : argv) commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(arg));
  std::wstring environment;
  if (!setup.environment.empty()) {
    std::vector<std::string> own;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      // The block is a row of terminated strings closed by an empty one, hence the step of length
      // + 1.
      for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) own.push_back(utf8(entry));
      FreeEnvironmentStringsW(block);
    }
    for (const std::string& entry : mergedEnvironment(own, setup.environment)) environment += wide(entry) + L'\0';
    // A second terminator ends the block: A=1, NUL, B=2, NUL, NUL.
    environment += L'\0';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring folder = wide(setup.folder);
  if (error_.empty()) {
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The new
    // process group is what lets stop() send Ctrl-Break to this child alone.
    spawned_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_NEW_PROCESS_GROUP | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                              environment.empty() ? nullptr : environment.data(),
                              folder.empty() ? nullptr : folder.c_str(), &startup, &process_) != 0;
    if (!spawned_) error_ = argv.front() + ": " + lastError("CreateProcessW");
  }
  // Compare before closing `out`: closeHandle resets it, and a shared handle would then look
  // different and be closed twice.
  if (err != out) closeHandle(err);
  closeHandle(out);
  closeHandle(in);
}

Child::~Child() {
  // Input ends first, then the child is stopped; the process handle is closed last because stop()
  // still waits on it.
  closeInput();
  stop();
  if (spawned_) {
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
}

bool Child::endsWithin(std::chrono::steady_clock::duration limit) {
  if (!spawned_ || reaped_) return true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // A negative limit becomes 0, which only asks whether the process has ended.
  reaped_ = WaitForSingleObject(process_.hProcess, static_cast<DWORD>(ms < 0 ? 0 : ms)) == WAIT_OBJECT_0;
  return reaped_;
}

bool Child::stop(std::chrono::steady_clock::duration grace) {
  if (!spawned_ || endsWithin(std::chrono::seconds(0))) return true;
  // Ctrl-Break reaches only its own process group, created with it; where
  // the console cannot deliver it, the child is terminated at once.
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId) && endsWithin(grace)) return true;
  TerminateProcess(process_.hProcess, 255);
  endsWithin(std::chrono::seconds(kStopGrace));
  // Makes exitStatus() answer -1 instead of the 255 given to TerminateProcess.
  killed_ = true;
  return false;
}

int Child::exitStatus() const {
  DWORD status = 0;
  if (killed_ || !GetExitCodeProcess(process_.hProcess, &status)) return -1;
  return static_cast<int>(status);
}

bool Child::writeInput(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(input_, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &wrote, nullptr)) return false;
    sent += wrote;
  }
  return true;
}

void Child::closeInput() { closeHandle(input_); }

#else

Child::Child(const std::vector<std::string>& argv, const Streams& streams, const ChildSetup& setup) {
  int pipeEnds[2] = {-1, -1};
  if (setup.inputPipe) {
    // Writing to a child that has gone then fails with EPIPE, so writeInput returns false instead
    // of the signal ending the test process. The setting holds for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps both ends out of the started program; the copy that dup2 makes as
    // descriptor 0 does not carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.inputPipe)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Actions run in the order added. Descriptor 1 comes first because 2 may be a copy of it; an
  // empty path leaves the descriptor closed.
  const std::pair<int, const std::string*> outputs[] = {{1, &streams.out}, {2, &streams.err}};
  for (const auto& [descriptor, path] : outputs) {
    if (path->empty())
      posix_spawn_file_actions_addclose(&actions, descriptor);
    else if (descriptor == 2 && streams.err == streams.out)
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
      posix_spawn_file_actions_addopen(&actions, descriptor, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Added after the opens, so relative output paths still start from the parent's folder.
  if (!setup.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.folder.c_str());
  // `args` points into these strings, which must stay unchanged until the spawn call returns.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!setup.environment.empty()) {
    std::vector<std::string> own;
    for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);
    environment = mergedEnvironment(own, setup.environment);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // The error number is the return value, not errno, which is why strerror gets `failed`.
  const int failed =
      posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  spawned_ = failed == 0;
  if (!spawned_) error_ = argv.front() + ": cannot start: " + std::strerror(failed);
  if (setup.inputPipe) {
    // With the parent's copy of the reading end closed, a write fails once the child is gone.
    close(pipeEnds[0]);
    if (spawned_)
      input_ = pipeEnds[1];
    else
      close(pipeEnds[1]);
  }
}

Child::Child(const std::function<int()>& body) {
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_ = fork();
  if (pid_ == 0) {
    // Stays 125 when `body` throws.
    int status = 125;
    try {
      status = body();
    } catch (...) {
    }
    // Skips the exit handlers and static destructors inherited from the parent. It does not flush
    // stdio either, so `body` must flush what it prints.
    _exit(status);
  }
  spawned_ = pid_ > 0;
  if (!spawned_) error_ = std::string("fork: ") + std::strerror(errno);
}

Child::~Child() {
  closeInput();
  stop();
}

bool Child::endsWithin(std::chrono::steady_clock::duration limit) {
  // A collected pid may be given to another process, so it is not waited for again.
  if (!spawned_ || reaped_) return true;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    // An error other than an interruption, such as no such child, also counts as the end;
    // otherwise the loop would run until the limit.
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      reaped_ = true;
      return true;
    }
    // Tested after waitpid, so a limit of 0 still looks once.
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::stop(std::chrono::steady_clock::duration grace) {
  if (!spawned_ || endsWithin(std::chrono::seconds(0))) return true;
  kill(pid_, SIGINT);
  if (endsWithin(grace)) return true;
  kill(pid_, SIGKILL);
  // SIGKILL leaves a zombie until it is collected here.
  endsWithin(kStopGrace);
  killed_ = true;
  return false;
}

void Child::signal(int number) const {
  if (spawned_ && !reaped_) kill(pid_, number);
}

// After a forced stop this can give SIGKILL while exitStatus() gives -1.
int Child::endingSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

int Child::exitStatus() const { return !killed_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

bool Child::writeInput(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = write(input_, bytes.data() + sent, bytes.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

void Child::closeInput() {
  if (input_ >= 0) close(input_);
  // Makes a second close, as from the destructor, do nothing.
  input_ = -1;
}

#endif

// Not a pure query: it collects a child that has ended.
bool Child::running() { return spawned_ && !endsWithin(std::chrono::seconds(0)); }

int Child::wait(std::chrono::steady_clock::duration limit) {
  if (!spawned_) return -1;
  if (!endsWithin(limit)) {
    // Past the limit the answer is -1, even if the child then ends properly within the grace time.
    stop();
    return -1;
  }
  return exitStatus();
}

CommandResult runToEnd(const std::vector<std::string>& argv, const Streams& streams, const ChildSetup& setup,
                       std::chrono::steady_clock::duration limit) {
  CommandResult result;
  Child child(argv, streams, setup);
  if (!child.spawned()) {
    result.err = child.error();
    return result;
  }
  result.status = child.wait(limit);
  // Only files are read back: /dev/full or /dev/zero would never end.
  std::error_code error;
  // The error_code overload answers false for a missing path instead of throwing. With one path
  // for both streams, `out` and `err` hold the same text.
  if (std::filesystem::is_regular_file(pathOf(streams.out), error)) result.out = readFile(streams.out);
  if (std::filesystem::is_regular_file(pathOf(streams.err), error)) result.err = readFile(streams.err);
  return result;
}

bool waitForText(const std::function<bool()>& running, const std::string& path, const std::string& text,
                 std::size_t count) {
  const auto shown = [&] { return occurrences(readFile(path), text) >= count; };
  waitUntil([&] { return shown() || !running(); });
  // Looks once more, since the child may write the text and end between the last look and the
  // running() check.
  return shown();
}

}  // namespace kestrovalin::testing
