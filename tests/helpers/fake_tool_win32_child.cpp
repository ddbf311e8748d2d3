// A stand-in for an external program on Windows, copied under the program's name (ffmpeg.exe,
// yt-dlp.exe, python.exe). It runs the steps in the file beside it with its own name and ".steps",
// one a line, fields split by tabs (with \\, \t, \n and \r escapes):
//   record FILE            writes every argument, its own path first, each ended by a NUL
//   list FOLDER FILE       writes the names in FOLDER, one a line
//   need-empty N CODE      exits with CODE unless argument N names an existing, empty file
//   write N BYTES          writes BYTES to the file argument N names
//   error BYTES            writes BYTES to standard error
//   touch FILE             creates FILE
//   wait-while FILE        waits while FILE exists
//   copy N M NAME          copies the file argument N names to the folder of argument M, as NAME
//   copy-file FILE M NAME  copies FILE to the folder of argument M, as NAME
//   download SOURCE        copies SOURCE to the argument after "-o", ".%(ext)s" read as ".wav"
//                          and "%%" as "%"
//   hang                   sleeps for a minute
//   exit CODE              exits with CODE
// A file argument loses a leading "file:". Without an exit step the program exits with 0.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

fs::path ownFile() {
    std::wstring name(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(length);
    return fs::path(name);
}

std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::vector<std::vector<std::string>> readSteps(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::vector<std::string>> steps;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(unescaped(line.substr(start, tab - start)));
        fields.push_back(unescaped(line.substr(start)));
        steps.push_back(fields);
    }
    return steps;
}

class Run {
public:
    explicit Run(std::vector<std::wstring> arguments) : arguments_(std::move(arguments)) {}

    // The exit code, or -1 to go on with the next step.
    int step(const std::vector<std::string>& s) {
        const std::string& verb = s[0];
        if (verb == "record") {
            std::ofstream out(path(s.at(1)), std::ios::binary);
            for (const std::wstring& a : arguments_) out << utf8(a) << '\0';
        } else if (verb == "list") {
            std::ofstream out(path(s.at(2)), std::ios::binary);
            for (const auto& entry : fs::directory_iterator(path(s.at(1))))
                out << utf8(entry.path().filename().wstring()) << '\n';
        } else if (verb == "need-empty") {
            std::error_code error;
            const fs::path file = fileArgument(s.at(1));
            if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != 0) return std::atoi(s.at(2).c_str());
        } else if (verb == "write") {
            std::ofstream(fileArgument(s.at(1)), std::ios::binary) << s.at(2);
        } else if (verb == "error") {
            std::fwrite(s.at(1).data(), 1, s.at(1).size(), stderr);
            std::fflush(stderr);
        } else if (verb == "touch") {
            std::ofstream(path(s.at(1)), std::ios::binary);
        } else if (verb == "wait-while") {
            while (fs::exists(path(s.at(1)))) ::Sleep(20);
        } else if (verb == "copy") {
            fs::copy_file(fileArgument(s.at(1)), fileArgument(s.at(2)) / wide(s.at(3)),
                          fs::copy_options::overwrite_existing);
        } else if (verb == "copy-file") {
            fs::copy_file(path(s.at(1)), fileArgument(s.at(2)) / wide(s.at(3)),
                          fs::copy_options::overwrite_existing);
        } else if (verb == "download") {
            fs::copy_file(path(s.at(1)), downloadTarget(), fs::copy_options::overwrite_existing);
        } else if (verb == "hang") {
            ::Sleep(60000);
        } else if (verb == "exit") {
            return std::atoi(s.at(1).c_str());
        }
        return -1;
    }

private:
    static fs::path path(const std::string& text) { return fs::path(wide(text)); }

    fs::path fileArgument(const std::string& number) const {
        std::wstring text = arguments_.at(static_cast<std::size_t>(std::atoi(number.c_str())));
        if (text.rfind(L"file:", 0) == 0) text.erase(0, 5);
        return fs::path(text);
    }

    fs::path downloadTarget() const {
        for (std::size_t i = 1; i + 1 < arguments_.size(); ++i) {
            if (arguments_[i] != L"-o") continue;
            std::wstring base = arguments_[i + 1];
            const std::wstring field = L".%(ext)s";
            if (base.size() >= field.size() && base.compare(base.size() - field.size(), field.size(), field) == 0)
                base.erase(base.size() - field.size());
            std::wstring plain;
            for (std::size_t j = 0; j < base.size(); ++j) {
                plain += base[j];
                if (base[j] == L'%' && j + 1 < base.size() && base[j + 1] == L'%') ++j;
            }
            return fs::path(plain + L".wav");
        }
        return fs::path(L"no-output-template.wav");
    }

    std::vector<std::wstring> arguments_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stderr), _O_BINARY);  // the bytes asked for, without carriage returns added
    fs::path steps = ownFile();
    steps.replace_extension(L".steps");
    Run run(std::vector<std::wstring>(argv, argv + argc));
    try {
        for (const std::vector<std::string>& s : readSteps(steps))
            if (const int code = run.step(s); code >= 0) return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake tool: %s\n", error.what());
        return 70;
    }
    return 0;
}
