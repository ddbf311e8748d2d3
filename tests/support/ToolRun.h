// Runs one of the built programs as a child process and collects what it printed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace qrv::test {

struct ToolResult {
    int exitCode = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

// A program built at the top of the build folder (beside the test folder), by its name without
// the platform's program extension.
std::filesystem::path builtProgram(const std::string& name);

// Every byte of a file; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

// Where the program's standard output goes: caught for ToolResult::out, a pipe whose reader has
// already gone, or (POSIX only) /dev/full, where every write fails for want of room.
enum class StandardOutput { Caught, ClosedPipe, FullDevice };

// Runs `program` with `arguments` in the folder `workingFolder`, with standard input closed off
// (/dev/null) and the given variables added to the environment, and waits for it.
ToolResult runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingFolder,
                   const std::map<std::string, std::string>& environment = {},
                   StandardOutput output = StandardOutput::Caught);

#ifndef _WIN32
// The program started as runTool starts it, for a test that acts while it runs (signals it). A
// child still running when the object goes is killed and waited for.
class StartedTool {
public:
    StartedTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& workingFolder, const std::map<std::string, std::string>& environment = {},
                StandardOutput output = StandardOutput::Caught);
    ~StartedTool();
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;

    int processId() const { return pid_; }
    bool running();  // false once it has ended
    ToolResult wait();

private:
    void reap(int options);

    TempFolder capture_;
    int pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};
#endif

}  // namespace qrv::test
