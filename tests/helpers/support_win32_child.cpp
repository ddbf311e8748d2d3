// A child for the Windows process tests, with the modes of support_child where Windows has them:
//   args A B ...     writes each following argument (UTF-8) to standard output, each ended by a NUL
//   exit N           exits with N (up to 32 bits)
//   sleep [S]        sleeps S seconds, or for ever, then exits with 0
//   streams          writes one line to standard output, then one to standard error
//   touch FILE       creates FILE, then exits with 0
//   print TEXT       writes TEXT to standard output
//   spawn MARKER SELF [S]  starts "SELF sleep" as a grandchild, writes its process id to MARKER,
//                    sleeps S seconds (none without S) and exits
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The bytes written, as on POSIX systems: no carriage return before a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"args") {
        for (int i = 2; i < argc; ++i) {
            const std::string argument = utf8(argv[i]);
            std::fwrite(argument.c_str(), 1, argument.size() + 1, stdout);
        }
        return 0;
    }
    if (command == L"exit" && argc >= 3) return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    if (command == L"streams") {
        std::fputs("to standard output\n", stdout);
        std::fflush(stdout);
        std::fputs("to standard error\n", stderr);
        return 0;
    }
    if (command == L"touch" && argc >= 3) {
        std::ofstream(argv[2], std::ios::binary);
        return 0;
    }
    if (command == L"print" && argc >= 3) {
        std::fputs(utf8(argv[2]).c_str(), stdout);
        return 0;
    }
    if (command == L"sleep") {
        ::Sleep(argc >= 3 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000 : INFINITE);
        return 0;
    }
    if (command == L"spawn" && argc >= 4) {
        std::wstring line = L"\"" + std::wstring(argv[3]) + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
            return 3;
        std::ofstream(argv[2]) << child.dwProcessId;
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        if (argc >= 5) ::Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) * 1000);
        return 0;
    }
    return 2;
}
