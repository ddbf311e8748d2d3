// Running a built program as a child process on Windows, its output caught in files.
#include "tests/support/ToolRun.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>

#include "engine/support/Support.h"
#include "shared/Paths.h"
#include "tests/support/TestFiles.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8) { return fileSystemPath(utf8).wstring(); }

// The process's environment with the given variables set, as the block CreateProcessW takes.
std::wstring environmentBlock(const std::map<std::string, std::string>& added) {
    std::wstring block;
    wchar_t* current = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        const std::size_t equals = text.find(L'=', 1);  // names like "=C:" start with one
        bool replaced = false;
        for (const auto& [name, value] : added)
            if (_wcsicmp(text.substr(0, equals).c_str(), wide(name).c_str()) == 0) replaced = true;
        if (!replaced) block += text + L'\0';
    }
    ::FreeEnvironmentStringsW(current);
    for (const auto& [name, value] : added) block += wide(name) + L"=" + wide(value) + L'\0';
    return block + L'\0';
}

HANDLE inheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The inheritable writing end of a pipe whose reading end is already closed.
HANDLE pipeWithoutReader() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (!::CreatePipe(&reader, &writer, &inherit, 0)) return INVALID_HANDLE_VALUE;
    ::CloseHandle(reader);
    return writer;
}

// A program's text output as a POSIX program writes it: the C runtime's text mode ends each line
// with a carriage return too.
std::string withoutCarriageReturns(std::string text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

}  // namespace

ToolResult runTool(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& workingFolder,
                   const std::map<std::string, std::string>& environment, StandardOutput output) {
    if (output == StandardOutput::FullDevice) throw std::runtime_error("Windows has no device that is always full.");
    // One folder for every run's output: the handles of a child that has ended close a moment
    // later, so a folder of its own for each run would have to wait for them to be removed.
    static const TempFolder capture;
    const fs::path outPath = capture / "stdout";
    const fs::path errPath = capture / "stderr";
    std::vector<std::string> all{pathToUtf8(program)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = wide(quotedCommandLine(all));
    std::wstring block = environmentBlock(environment);

    HANDLE in = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = output == StandardOutput::ClosedPipe ? pipeWithoutReader()
                                                      : inheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // Wine now and then refuses a start with an internal error while its server is busy with
    // other test programs; such a start is tried again, anything else is reported at once.
    PROCESS_INFORMATION child{};
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), workingFolder.c_str(),
                             &startup, &child)) {
            startError = 0;
            break;
        }
        startError = ::GetLastError();
        if (startError != ERROR_INTERNAL_ERROR) break;
    }
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (startError != 0)
        throw std::runtime_error("Could not start the program under test (error " + std::to_string(startError) + ").");
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);

    ToolResult result;
    result.exitCode = static_cast<int>(code);
    if (output == StandardOutput::Caught) result.out = withoutCarriageReturns(readFileBytes(outPath));
    result.err = withoutCarriageReturns(readFileBytes(errPath));
    return result;
}

}  // namespace qrv::test
