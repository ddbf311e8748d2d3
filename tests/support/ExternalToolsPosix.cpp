// The POSIX form of the external-program fixtures: XDG_DATA_HOME for the data folder, shell
// scripts for the fake programs, Debian's Python for the real stem worker.
#include "tests/support/ExternalTools.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/support/Support.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

// The text in single quotes for the shell, whatever it holds.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// "$n" with a leading "file:" removed.
std::string fileArgument(const std::string& n) { return "\"${" + n + "#file:}\""; }

// The values are read by position without a check, so an action must carry as many as its step
// uses.
std::string scriptLine(const FakeTool::Action& a) {
    using Step = FakeTool::Step;
    const std::vector<std::string>& v = a.values;
    switch (a.step) {
    // Each argument ends in a NUL, so spaces and line breaks inside one survive; a later run
    // overwrites the record.
    case Step::record: return "printf '%s\\0' \"$0\" \"$@\" > " + quoted(v[0]) + "\n";
    case Step::list: return "ls -a " + quoted(v[0]) + " > " + quoted(v[1]) + "\n";
    // Exits with status v[1] unless the file exists and has no bytes; failing either test reaches
    // the exit.
    case Step::needEmpty:
        return "[ -f " + fileArgument(v[0]) + " ] && [ ! -s " + fileArgument(v[0]) + " ] || exit " + v[1] + "\n";
    case Step::write: return "printf '%s' " + quoted(v[1]) + " > " + fileArgument(v[0]) + "\n";
    case Step::error: return "printf '%s' " + quoted(v[0]) + " >&2\n";
    case Step::touch: return ": > " + quoted(v[0]) + "\n";
    case Step::waitWhile: return "while [ -e " + quoted(v[0]) + " ]; do sleep 0.02; done\n";
    case Step::copy: return "cp " + fileArgument(v[0]) + " " + fileArgument(v[1]) + "/" + quoted(v[2]) + "\n";
    case Step::copyFile: return "cp " + quoted(v[0]) + " " + fileArgument(v[1]) + "/" + quoted(v[2]) + "\n";
    case Step::download:
        // Skips to -o and takes the output template after it. "/t/50%%.%(ext)s" loses its suffix,
        // then %% becomes %, giving "/t/50%.wav".
        return "while [ \"$1\" != -o ]; do shift; done\n"
               "base=$(printf '%s' \"${2%.%(ext)s}\" | sed 's/%%/%/g')\n"
               "cp " + quoted(v[0]) + " \"$base.wav\"\n";
    // exec puts sleep in the shell's own process, so killing that process leaves no sleeping
    // child.
    case Step::hang: return "exec sleep 60\n";
    case Step::exit: return "exit " + v[0] + "\n";
    }
    throw std::logic_error("unknown fake tool step");
}

// The jobs start no program from folders others may write, so the folders made for one are
// this user's alone whatever the umask.
void makeProgramFolders(const fs::path& folder) {
    if (folder.empty() || fs::exists(folder)) return;
    makeProgramFolders(folder.parent_path());
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
}

void writeScript(const fs::path& path, const std::string& body, fs::perms mode) {
    makeProgramFolders(path.parent_path());
    fs::remove(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    fs::permissions(path, mode);
}

}  // namespace

void ScopedDataHome::point(const fs::path& home) {
    // Copied before setenv, which may invalidate the pointer. An unset variable leaves saved_
    // untouched, and restore() then unsets it again.
    if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
}

void ScopedDataHome::restore() {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

void FakeTool::install(const fs::path& path) const {
    std::string body;
    // Steps run in the order they were added, and a failing command doesn't stop the later ones.
    for (const Action& a : actions_) body += scriptLine(a);
    writeScript(path, body, static_cast<fs::perms>(0755));
}

void writeUnstartableProgram(const fs::path& path) {
    writeScript(path, "exit 0\n", fs::perms::owner_read);  // a script, but not executable
}

std::optional<fs::path> pythonWithAudioPackages() {
    // The probe runs once per process, and later calls reuse its answer, found or not.
    static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
        const fs::path python = "/usr/bin/python3";
        if (!fs::exists(python)) return std::nullopt;
        TempFolder temp;
        try {
            const int code = runProcess({python.string(), "-c", "import numpy, scipy.ndimage, scipy.signal, soundfile"},
                                        temp / "probe.log", {}, 60);
            // A missing package makes the import exit with a nonzero code; an exception from the
            // run also counts as no Python.
            if (code == 0) return python;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }();
    return found;
}

}  // namespace qrv::test
