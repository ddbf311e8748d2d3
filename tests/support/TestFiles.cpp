/*
 * Turns a thrown std::runtime_error into its text; exceptions of other types pass through to the
 * caller.
 */
#include "tests/support/TestFiles.h"

#include <stdexcept>

namespace qrv::test {

std::string errorMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace qrv::test
