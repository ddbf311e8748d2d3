// Helpers for tests that drive the engine's source, edit and export jobs.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "shared/Types.h"

namespace qrv::test {

// Holds the worker in a job until released (at the latest when the gate goes away), so that the
// jobs queued behind it wait.
class WorkerGate {
public:
    explicit WorkerGate(Engine& engine);
    ~WorkerGate();
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    void release();

private:
    std::promise<void> open_;
    bool released_ = false;
};

// One status text as the engine wrote it.
struct TextEntry {
    int deck;  // -1: the global status
    std::string text;
    bool busy = false;
    float progress = 0.0f;
    bool loaded = false;
};

// Records every status text the source and rebuild code writes, in order. The hook sees each
// entry as it is written, on the writing thread and under the engine mutex.
class TextRecorder {
public:
    explicit TextRecorder(Engine& engine, std::function<void(const TextEntry&)> hook = {});
    ~TextRecorder();
    TextRecorder(const TextRecorder&) = delete;
    TextRecorder& operator=(const TextRecorder&) = delete;

    std::vector<TextEntry> entries() const;
    // The texts of one deck (-1: global), consecutive repeats of a text merged.
    std::vector<std::string> texts(int deck) const;
    std::vector<TextEntry> entriesOf(int deck) const;

private:
    Engine& engine_;
    mutable std::mutex mutex_;
    std::vector<TextEntry> entries_;
};

// Cheap loops for engine tests: an 8 kHz engine and 1-bar loops. Waits for the resulting rebuild.
void useFastLoops(Engine& engine);

// Tempo parameter value for a BPM.
inline float tempoParameter(double bpm) { return static_cast<float>((bpm - 40.0) / 180.0); }

}  // namespace qrv::test
