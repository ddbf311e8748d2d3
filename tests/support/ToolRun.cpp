/*
 * Locates a built program one folder above the running one's and reads whole files as raw bytes,
 * as needed to collect a child's output.
 */
#include "tests/support/ToolRun.h"

#include <fstream>
#include <iterator>

#include "engine/support/Support.h"

namespace qrv::test {

namespace fs = std::filesystem;

fs::path builtProgram(const std::string& name) {
    return programDirectory().parent_path() / (name + std::string(kProgramExtension));
}

std::string readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qrv::test
