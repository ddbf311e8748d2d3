// Checking that a call which starts child processes gives back everything it took.
#pragma once

#include <cstddef>
#include <string>

namespace qrv::test {

// Takes stock of the calling process when made; leftovers() then names what a call left behind:
// on POSIX systems a child not waited for and descriptors left open (but the memory file that
// runProcess keeps for its supervisor from its first call on). On Windows nothing is
// counted: the job object sees to the children, and Wine counts no handles.
class ProcessLeakCheck {
public:
    ProcessLeakCheck();
    std::string leftovers() const;  // empty when nothing was left behind

private:
    std::size_t descriptors_ = 0;
};

}  // namespace qrv::test
