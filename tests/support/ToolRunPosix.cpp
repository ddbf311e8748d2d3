/*
 * Starts a program with fork and execve, its output caught in files of a temporary folder, and
 * turns its wait status into a ToolResult. The constructor prepares all texts and then forks;
 * running() polls and wait() blocks, both through reap, which records the status once. After that
 * the process id is neither waited for nor killed again, since the system may have given it to
 * another process. runTool is a StartedTool waited for at once.
 */
#include "tests/support/ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/support/Support.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

// An inherited entry whose name is also in the added ones is dropped, since a lookup in the child
// could otherwise find the old value first.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& added) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (added.count(name) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    return entries;
}

// The result points into the given strings, so they must stay alive and unchanged until execve.
// The null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

StartedTool::StartedTool(const fs::path& program, const std::vector<std::string>& arguments,
                         const fs::path& workingFolder, const std::map<std::string, std::string>& environment,
                         StandardOutput output) {
    const fs::path outPath = capture_ / "stdout";
    const fs::path errPath = capture_ / "stderr";

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = childEnvironment(environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);
    const std::string folder = workingFolder.string();
    const std::string programPath = program.string();
    // The reading end is closed before the child starts, so the pipe never has a reader.
    int pipeEnds[2] = {-1, -1};
    if (output == StandardOutput::ClosedPipe) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("Could not make a pipe for the program under test.");
        ::close(pipeEnds[0]);
    }

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("Could not start the program under test.");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = output == StandardOutput::ClosedPipe ? pipeEnds[1]
                        : output == StandardOutput::FullDevice ? ::open("/dev/full", O_WRONLY)
                                                               : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A child that cannot set up its streams or folder ends with 127, as does one whose execve
        // fails, so the caller sees an exit code and not an exception.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execve(programPath.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    pid_ = pid;
}

// Kills and reaps a child that nobody waited for, so no process or zombie stays behind. A failing
// wait is swallowed because a destructor must not throw.
StartedTool::~StartedTool() {
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    try {
        reap(0);
    } catch (const std::exception&) {
    }
}

void StartedTool::reap(int options) {
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid_, &status, options)) < 0)
        if (errno != EINTR) throw std::runtime_error("Could not wait for the program under test.");
    // 0 comes back only with WNOHANG while the child still runs; ended_ then stays false.
    if (reaped == 0) return;
    status_ = status;
    ended_ = true;
}

bool StartedTool::running() {
    if (!ended_) reap(WNOHANG);
    return !ended_;
}

ToolResult StartedTool::wait() {
    if (!ended_) reap(0);
    ToolResult result;
    // An exit with 3 gives 3; a child ended by SIGKILL (9) gives 128 + 9 = 137.
    result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    result.out = readFileBytes(capture_ / "stdout");
    result.err = readFileBytes(capture_ / "stderr");
    return result;
}

ToolResult runTool(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& workingFolder,
                   const std::map<std::string, std::string>& environment, StandardOutput output) {
    return StartedTool(program, arguments, workingFolder, environment, output).wait();
}

}  // namespace qrv::test
