// A child for the Windows process tests: "args OUT" writes its arguments to OUT, one per line
// (UTF-8); "exit N" exits with N; "sleep" waits for ever; "spawn MARKER SELF" starts "sleep" as a
// grandchild, writes its process id to MARKER and exits; "print TEXT" writes TEXT to standard output.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) out << utf8(argv[i]) << '\n';
        return 0;
    }
    if (command == L"exit" && argc >= 3) return std::wcstol(argv[2], nullptr, 10);
    if (command == L"print" && argc >= 3) {
        std::fputs(utf8(argv[2]).c_str(), stdout);
        return 0;
    }
    if (command == L"sleep") {
        ::Sleep(INFINITE);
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
        return 0;
    }
    return 2;
}
