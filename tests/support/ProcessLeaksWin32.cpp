/*
 * Records nothing on this platform, so leftovers() is an empty text.
 */
#include "tests/support/ProcessLeaks.h"

namespace qrv::test {

ProcessLeakCheck::ProcessLeakCheck() = default;

std::string ProcessLeakCheck::leftovers() const { return {}; }

}  // namespace qrv::test
