/*
 * Lets a test stall the engine's worker, watch the status texts and shorten the loops. A gate
 * queues a job that waits on a future, and releasing the gate lets that job and those behind it go
 * on. The recorder's callback and its readers share the entry list under the recorder's own mutex.
 */
#include "tests/support/EngineJobsTesting.h"

#include <gtest/gtest.h>

#include "tests/support/EngineTestPeer.h"
#include "tests/support/SourcesTestPeer.h"

namespace qrv::test {

WorkerGate::WorkerGate(Engine& engine) {
    // The job is stored as a std::function, which must be copyable, so it holds a shared future.
    EngineTestPeer::enqueue(engine, [opened = open_.get_future().share()] { opened.wait(); });
}

WorkerGate::~WorkerGate() { release(); }

void WorkerGate::release() {
    // Setting a promise twice throws, and the destructor releases again after an explicit release.
    if (released_) return;
    released_ = true;
    open_.set_value();
}

TextRecorder::TextRecorder(Engine& engine, std::function<void(const TextEntry&)> hook) : engine_(engine) {
    SourcesTestPeer::traceTexts(engine, [this, hook = std::move(hook)](int deck, const UiSnapshot& view) {
        TextEntry entry{deck, view.status};
        if (deck >= 0) {
            const DeckView& d = view.decks[deck];
            entry = {deck, d.status, d.busy, d.progress, d.loaded};
        }
        {
            // The lock ends before the hook runs, so a hook may call entries() without deadlock.
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        if (hook) hook(entry);
    });
}

TextRecorder::~TextRecorder() { SourcesTestPeer::traceTexts(engine_, nullptr); }

std::vector<TextEntry> TextRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<TextEntry> TextRecorder::entriesOf(int deck) const {
    std::vector<TextEntry> of;
    for (const TextEntry& e : entries())
        if (e.deck == deck) of.push_back(e);
    return of;
}

std::vector<std::string> TextRecorder::texts(int deck) const {
    std::vector<std::string> texts;
    for (const TextEntry& e : entriesOf(deck))
        if (texts.empty() || texts.back() != e.text) texts.push_back(e.text);
    return texts;
}

void useFastLoops(Engine& engine) {
    engine.prepare(8000.0, 256);
    engine.setParameter(kParamLoopLength, 0.0f);
    ASSERT_TRUE(engine.waitUntilReady(60000));
}

}  // namespace qrv::test
