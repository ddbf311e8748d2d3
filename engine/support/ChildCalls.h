// What both platforms' runProcess share: the count of calls running and the process-wide order
// to end them (see endChildProcesses).
#pragma once

namespace qrv {

// Counts one runProcess call as running for its lifetime.
class RunningChildCall {
public:
    RunningChildCall();
    RunningChildCall(const RunningChildCall&) = delete;
    RunningChildCall& operator=(const RunningChildCall&) = delete;
    ~RunningChildCall();
};

// Whether endChildProcesses has been called: every running call then cancels its child.
bool childProcessesEnding();

}  // namespace qrv
