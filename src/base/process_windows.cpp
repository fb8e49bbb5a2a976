// Starting other programs on Windows. The process runner's interface comes
// with base/process.h; until that header is part of this tree the file is
// empty, so the Windows build needs nothing of it.
#if __has_include("base/process.h")

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "base/win_command_line.h"
#include "base/win_text.h"

namespace base::process {
namespace {

// A Child holds only a process id; the handle that keeps the id from being
// reused until the child is waited for lives here, from Start to Wait.
struct Handles {
  std::mutex mu;  // A leaf.
  std::map<int, HANDLE> by_pid;
};

Handles& handles() {
  // Never freed: children may be waited for while the process exits.
  static Handles* h = new Handles;
  return *h;
}

HANDLE handleOf(int pid) {
  Handles& h = handles();
  std::lock_guard lock(h.mu);
  auto it = h.by_pid.find(pid);
  return it == h.by_pid.end() ? nullptr : it->second;
}

void keep(int pid, HANDLE process) {
  Handles& h = handles();
  std::lock_guard lock(h.mu);
  h.by_pid[pid] = process;
}

void forget(int pid) {
  Handles& h = handles();
  HANDLE process = nullptr;
  {
    std::lock_guard lock(h.mu);
    auto it = h.by_pid.find(pid);
    if (it == h.by_pid.end()) return;
    process = it->second;
    h.by_pid.erase(it);
  }
  ::CloseHandle(process);
}

bool isFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring envW(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(L';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// `base` itself when it names a file, else `base` with the first program
// extension (PATHEXT) that names one.
std::optional<std::wstring> withExtension(const std::wstring& base) {
  if (isFile(base)) return base;
  std::wstring exts = envW(L"PATHEXT");
  if (exts.empty()) exts = L".COM;.EXE;.BAT;.CMD";
  for (const std::wstring& ext : splitList(exts)) {
    if (isFile(base + ext)) return base + ext;
  }
  return std::nullopt;
}

bool isAbsolute(const std::wstring& p) {
  return (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) || p.starts_with(L"\\\\");
}

Error lastError(std::string_view call) { return Error(std::string(call) + ": " + win::ErrorText(::GetLastError())); }

// An inheritable handle of the null device for a child's stream.
HANDLE openNull(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

// The environment block: NAME=value entries, each ended by a 0 unit, and one
// more 0 at the end.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    auto wide = win::Widen(e);
    if (!wide || wide->empty()) return std::nullopt;
    block += *wide;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct Streams {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// Starts the child suspended-free with exactly the three given handles
// inherited and nothing else.
Result<PROCESS_INFORMATION> spawn(const std::vector<std::string>& argv, Streams streams, DWORD flags,
                                  const std::optional<std::string>& working_dir,
                                  const std::optional<std::vector<std::string>>& environment) {
  if (argv.empty()) return Fail(Error(kErrNotFound, ""));
  std::optional<std::string> path = LookPath(argv[0]);
  if (!path) return Fail(Error(kErrNotFound, argv[0]));
  std::vector<std::wstring> wide;
  for (const std::string& a : argv) {
    auto w = win::Widen(a);
    if (!w) return Fail(Error("start " + argv[0] + ": an argument cannot be passed"));
    wide.push_back(std::move(*w));
  }
  auto program = win::Widen(*path);
  if (!program) return Fail(Error(kErrNotFound, argv[0]));
  wide[0] = *program;
  std::wstring line = win::CommandLine(wide);
  std::optional<std::wstring> dir;
  if (working_dir) {
    dir = win::Widen(*working_dir);
    if (!dir) return Fail(Error("start " + argv[0] + ": bad working folder"));
  }
  std::optional<std::wstring> env;
  if (environment) {
    env = environmentBlock(*environment);
    if (!env) return Fail(Error("start " + argv[0] + ": bad environment entry"));
  }

  // Only the child's own three streams are inherited, whatever other
  // inheritable handles this process holds at the moment.
  HANDLE list[3] = {streams.in, streams.out, streams.err};
  DWORD count = 0;
  HANDLE unique[3];
  for (HANDLE h : list) {
    if (std::find(unique, unique + count, h) == unique + count) unique[count++] = h;
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return Fail(lastError("start"));
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, unique, count * sizeof(HANDLE), nullptr,
                              nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams.in;
  si.StartupInfo.hStdOutput = streams.out;
  si.StartupInfo.hStdError = streams.err;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                                   flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                   env ? env->data() : nullptr, dir ? dir->c_str() : nullptr, &si.StartupInfo, &pi);
  const DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    ::SetLastError(err);
    return Fail(lastError("start " + argv[0]));
  }
  ::CloseHandle(pi.hThread);
  return pi;
}

// How a waited-for process ended. Failure to learn it is never success.
Exit exitOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE) return Exit{};
  return Exit{static_cast<int>(code), 0};
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  auto wide = win::Widen(name);
  if (!wide || wide->empty()) return std::nullopt;
  if (wide->find_first_of(L"\\/:") != std::wstring::npos) {
    // A path is taken as it is; a relative one is never searched for.
    if (!isAbsolute(*wide)) return std::nullopt;
    auto found = withExtension(*wide);
    return found ? std::optional<std::string>(win::Narrow(*found)) : std::nullopt;
  }
  for (std::wstring dir : splitList(envW(L"PATH"))) {
    if (!isAbsolute(dir)) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (auto found = withExtension(dir + *wide)) return win::Narrow(*found);
  }
  return std::nullopt;
}

Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  auto closeAll = [&] {
    for (HANDLE* h : {&in_read, &in_write, &out_read, &out_write}) {
      if (*h != nullptr && *h != INVALID_HANDLE_VALUE) ::CloseHandle(*h);
      *h = nullptr;
    }
  };
  if (options.input) {
    if (!::CreatePipe(&in_read, &in_write, &sa, 0)) return Fail(lastError("pipe"));
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  } else {
    in_read = openNull(false);
  }
  if (options.capture_output) {
    if (!::CreatePipe(&out_read, &out_write, &sa, 0)) {
      closeAll();
      return Fail(lastError("pipe"));
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    out_write = openNull(true);
  }
  HANDLE err_null = openNull(true);
  auto started = spawn(argv, Streams{in_read, out_write, err_null}, 0, std::nullopt, std::nullopt);
  ::CloseHandle(err_null);
  // The child holds its own ends now.
  ::CloseHandle(in_read);
  in_read = nullptr;
  ::CloseHandle(out_write);
  out_write = nullptr;
  if (!started) {
    closeAll();
    return Fail(started.error());
  }
  HANDLE process = started->hProcess;

  // The input is written by a thread of its own, so that a child that
  // writes before it reads cannot stall both sides.
  std::jthread feeder;
  if (options.input) {
    feeder = std::jthread([in_write, data = *options.input]() mutable {
      std::string_view rest = data;
      while (!rest.empty()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20));
        if (!::WriteFile(in_write, rest.data(), want, &wrote, nullptr) || wrote == 0) break;
        rest.remove_prefix(wrote);
      }
      ::CloseHandle(in_write);
    });
    in_write = nullptr;
  }

  RunResult result;
  std::atomic<bool> truncated{false};
  std::jthread reader;
  if (options.capture_output) {
    reader = std::jthread([&, out = out_read] {
      char buf[8192];
      DWORD n = 0;
      while (::ReadFile(out, buf, sizeof buf, &n, nullptr) && n > 0) {
        const size_t room = options.max_output - std::min(options.max_output, result.output.size());
        result.output.append(buf, std::min<size_t>(n, room));
        if (n > room) {
          truncated = true;
          ::TerminateProcess(process, 1);
          break;
        }
      }
    });
  }
  DWORD wait_ms = INFINITE;
  if (options.timeout) wait_ms = static_cast<DWORD>(std::clamp<long long>(options.timeout->count(), 0, INFINITE - 1));
  if (::WaitForSingleObject(process, wait_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  }
  if (reader.joinable()) reader.join();
  if (feeder.joinable()) feeder.join();
  result.truncated = truncated.load();
  Exit exit = exitOf(process);
  result.exit_code = exit.exit_code;
  ::CloseHandle(process);
  closeAll();
  return result;
}

Result<Child> Start(const std::vector<std::string>& argv, const StartOptions& options) {
  HANDLE in = openNull(false);
  HANDLE out = nullptr;
  bool close_out = false;
  switch (options.output) {
    case StartOptions::Output::kInherit:
      out = ::GetStdHandle(STD_OUTPUT_HANDLE);
      break;
    case StartOptions::Output::kNull:
      out = openNull(true);
      close_out = true;
      break;
    case StartOptions::Output::kDescriptor:
      if (options.output_fd < 0) {
        ::CloseHandle(in);
        return Fail(Error::FromSyscall("start", EBADF));
      }
      out = reinterpret_cast<HANDLE>(::_get_osfhandle(options.output_fd));
      break;
  }
  // A handle can be inherited only when marked so; a duplicate is, and goes
  // away with the call.
  HANDLE child_out = nullptr;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    ::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &child_out, 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  if (close_out) ::CloseHandle(out);
  if (child_out == nullptr) child_out = openNull(true);
  const DWORD flags = options.new_session ? (CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS) : 0;
  auto started = spawn(argv, Streams{in, child_out, child_out}, flags, options.working_dir, options.environment);
  ::CloseHandle(in);
  ::CloseHandle(child_out);
  if (!started) return Fail(started.error());
  const int pid = static_cast<int>(started->dwProcessId);
  keep(pid, started->hProcess);
  return Child(pid, options.new_session);
}

Exit Child::Wait() {
  if (pid_ < 0) return Exit{};
  HANDLE process = handleOf(pid_);
  Exit exit;
  if (process != nullptr && ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) exit = exitOf(process);
  forget(pid_);
  pid_ = -1;
  return exit;
}

std::optional<Exit> Child::TryWait() {
  if (pid_ < 0) return Exit{};
  HANDLE process = handleOf(pid_);
  if (process != nullptr && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return std::nullopt;
  return Wait();
}

Exit Child::Wait(std::stop_token stop, std::chrono::milliseconds grace) {
  if (pid_ < 0) return Exit{};
  HANDLE process = handleOf(pid_);
  if (process == nullptr) return Wait();
  HANDLE stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::stop_callback on_stop(stop, [stop_event] { ::SetEvent(stop_event); });
    HANDLE both[2] = {process, stop_event};
    const DWORD r = stop_event != nullptr ? ::WaitForMultipleObjects(2, both, FALSE, INFINITE)
                                          : ::WaitForSingleObject(process, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      Terminate();
      const auto ms = static_cast<DWORD>(std::clamp<long long>(grace.count(), 0, INFINITE - 1));
      if (::WaitForSingleObject(process, ms) == WAIT_TIMEOUT) Kill();
    }
  }
  if (stop_event != nullptr) ::CloseHandle(stop_event);
  return Wait();
}

void Child::Terminate() {
  // Windows has no polite request to end a program without a window or a
  // console of its own: ending it is the only way.
  Kill();
}

void Child::Kill() {
  if (pid_ < 0) return;
  if (HANDLE process = handleOf(pid_)) ::TerminateProcess(process, 1);
}

}  // namespace base::process

#endif  // __has_include("base/process.h")
