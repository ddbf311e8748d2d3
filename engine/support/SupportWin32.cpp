// Windows form of the platform layer: shell folders, the program's module and child processes
// in a job object.
#include "engine/support/Support.h"

#include "engine/support/ChildCalls.h"
#include "shared/WindowsHandle.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace qrv {

const std::string_view kDownloaderProgram = "yt-dlp.exe";
const std::string_view kEncoderProgram = "ffmpeg.exe";
const std::string_view kScriptRuntimeProgram = "deno.exe";
const std::string_view kPythonRuntime = "python/python.exe";
const std::string_view kDownloadSetupScript = "Orvimfetch.cmd";
const std::string_view kProgramExtension = ".exe";
const std::string_view kStemSetupScript = "Orvimbrook.cmd";

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Handle = WindowsHandle;

fs::path localAppData() {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        throw std::runtime_error("Cannot locate Local AppData.");
    return fs::path(folder);
}

fs::path moduleFile(HMODULE module) {
    constexpr DWORD kCapacity = 32768;
    std::wstring name(kCapacity, L'\0');
    const DWORD length = ::GetModuleFileNameW(module, name.data(), kCapacity);
    // A name cut short is reported with a length equal to the capacity, so that case is refused
    // along with plain failure.
    if (length == 0 || length >= kCapacity) return {};
    name.resize(length);
    return fs::path(name);
}

// The file of the module that holds this code: the program itself, since the engine is linked
// statically into each program.
fs::path engineModuleFile() {
    HMODULE module = nullptr;
    // Any address inside the module identifies it, so the function passes its own. The reference
    // count stays unchanged, so nothing has to be released.
    const auto address = reinterpret_cast<LPCWSTR>(&engineModuleFile);
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             address, &module)) {
        if (fs::path file = moduleFile(module); !file.empty()) return file;
    }
    return moduleFile(nullptr);
}

// Looks at the entry itself without following it, so a dangling link counts as existing. "Not
// found" can arrive as a status or as an error code, and both answer false.
bool existsAsAnything(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error) return status.type() != fs::file_type::not_found;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return false;
    throw fs::filesystem_error("cannot access", path, error);
}

[[noreturn]] void throwLaunchFailure() {
    throw std::runtime_error("Could not launch helper. Run the included setup script first.");
}

Handle createLog(const fs::path& logPath) {
    // The child can write to the log only through an inherited handle, so this one must be
    // inheritable.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle log(::CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A device name (NUL, CON, COM1...) at the log's place is refused: the log must be a file.
    if (!log || ::GetFileType(log.get()) != FILE_TYPE_DISK) throw std::runtime_error("Cannot create helper log.");
    return log;
}

// A job object that ends everything in it when its last handle closes; empty when none can be made.
Handle createKillOnCloseJob() {
    // The job handle is not inheritable. If the child held a copy, closing ours would not be the
    // last close and the job would not end.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The child is created suspended and only resumed once it is in the job, so it cannot start a
// process of its own outside the job in between.
PROCESS_INFORMATION startChild(std::wstring& commandLine, HANDLE log, HANDLE job) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION child{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    // With no separate program name, Windows takes the program from the first quoted argument.
    // CreateProcessW may write into the command line, hence the non-const string. The two handles
    // in the result belong to the caller.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &child))
        throwLaunchFailure();
    if (job != nullptr) ::AssignProcessToJobObject(job, child.hProcess);
    ::ResumeThread(child.hThread);
    return child;
}

}  // namespace

fs::path dataDirectory() {
    const fs::path data = localAppData() / kDataFolderName;
    for (std::string_view folder : {kCacheFolder, kExportsFolder, kToolsFolder})
        fs::create_directories(data / folder);
    return data;
}

fs::path programDirectory() { return engineModuleFile().parent_path(); }

// Access lists decide here, and nothing else in this layer reads them.
std::optional<fs::path> entryOthersCanChange(const fs::path&) { return std::nullopt; }

std::optional<fs::path> entryInTreeOthersCanChange(const fs::path&) { return std::nullopt; }

std::optional<fs::path> findResourceDirectory(const fs::path& programFolder) {
    if (programFolder.empty()) return std::nullopt;
    fs::path folder = fs::absolute(programFolder).lexically_normal();
    // "C:\app\" becomes "C:\app"; otherwise the first step up would only drop the separator and
    // waste a level. A bare drive root is left as it is.
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    // Four levels are the folder itself and three above it: from C:\a\b\c\d the search tries d, c,
    // b and a, but not C:\.
    for (int level = 0; level < 4; ++level) {
        for (const char* name : {"Resources", "tools"}) {
            const fs::path candidate = folder / name;
            if (existsAsAnything(candidate / kStemScript)) return candidate;
        }
        folder = folder.parent_path();  // a drive's root is its own parent
    }
    return std::nullopt;
}

int runProcess(const std::vector<std::string>& arguments, const fs::path& logPath, std::function<bool()> cancel,
               int timeLimitSeconds) {
    if (arguments.empty()) throw std::runtime_error("Empty external process request.");
    // Taken before the log and the child are made, so the time limit covers the launch too. The
    // steady clock keeps it independent of changes to the system time.
    const Clock::time_point start = Clock::now();
    for (const std::string& argument : arguments)
        if (wideFromUtf8(argument).empty()) throw std::runtime_error("Invalid path encoding.");
    std::wstring commandLine = wideFromUtf8(quotedCommandLine(arguments));

    const RunningChildCall running;
    // Lives until the call returns or throws. Closing it then ends whatever the child left running
    // in the job, also after a normal exit.
    Handle job = createKillOnCloseJob();
    PROCESS_INFORMATION started{};
    {
        const Handle log = createLog(logPath);
        started = startChild(commandLine, log.get(), job.get());
    }  // the engine's handle to the log closes here; the child keeps its own
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);

    const std::chrono::seconds limit{timeLimitSeconds};
    bool killed = false;
    for (;;) {
        // The wait comes before the checks, so a child that has already ended is reported with its
        // own code even if cancel would now say yes. A failed wait leaves the loop as well.
        if (::WaitForSingleObject(process.get(), 100) != WAIT_TIMEOUT) break;
        if ((cancel && cancel()) || childProcessesEnding() || Clock::now() - start > limit) {
            // Ending the job takes the child's descendants along; without a job only the child
            // itself can be ended.
            if (job) ::TerminateJobObject(job.get(), 1);
            else ::TerminateProcess(process.get(), 1);
            killed = true;
            break;
        }
    }
    // Termination is only requested above and completes later, so up to 5 seconds are allowed for
    // it. After a normal end the wait returns at once.
    DWORD exitCode = 1;
    ::WaitForSingleObject(process.get(), 5000);
    // STILL_ACTIVE is the number 259, so a child that really exits with 259 is also reported as 1.
    if (!::GetExitCodeProcess(process.get(), &exitCode) || exitCode == STILL_ACTIVE) exitCode = 1;
    // Codes above the int range come out negative: 0xC0000005 is returned as -1073741819.
    return killed ? kKilledExitCode : static_cast<int>(exitCode);
}

void createExclusiveFile(const fs::path& path) {
    // CREATE_NEW fails when the name is taken, and the reparse flag keeps a link there from being
    // followed. The handle closes on return, leaving an empty file for a later writer to open.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) throw std::runtime_error("Could not create audio output file.");
}

std::string readLogTail(const fs::path& logPath, std::uint64_t byteCount) {
    static const std::string kNoLog = "No process log available.";
    // Sharing must include writing, or the open would fail while a child still holds the log for
    // output.
    const Handle log(::CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!log || ::GetFileType(log.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(log.get(), &size)) return kNoLog;
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    // For 10000 bytes and a byteCount of 4096 reading starts at 5904. The comparison comes first
    // because the unsigned subtraction would wrap for a shorter log.
    const std::uint64_t begin = byteCount >= total ? 0 : total - byteCount;
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(begin);
    if (!::SetFilePointerEx(log.get(), offset, nullptr, FILE_BEGIN)) return kNoLog;
    std::string tail(static_cast<std::size_t>(total - begin), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        DWORD n = 0;
        // ReadFile takes a 32-bit count, so a large tail is read in pieces of at most 1 MiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(tail.size() - got, 1u << 20));
        if (!::ReadFile(log.get(), tail.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
    }
    // If the log shrank or a read failed, this drops the unread zero bytes at the end and keeps
    // what was read.
    tail.resize(got);
    return tail;
}

}  // namespace qrv
