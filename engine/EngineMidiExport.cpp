// A MIDI idea from the loaded decks, written as a Standard MIDI File by a job.
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "analysis/MidiGenerator.h"
#include "engine/Engine.h"
#include "engine/SourceRules.h"
#include "shared/Paths.h"

namespace qrv {

// The status changes at once in the calling thread. Its lock ends before enqueue, which locks the
// same mutex.
void Engine::exportMidi(MidiCategory category, const std::string& path, int bars) {
    {
        std::lock_guard lock(mutex);
        view.midiStatus = "Generating a fresh pattern from both decks...";
    }
    enqueue([this, category, path, bars] { runMidiJob(category, path, bars); });
}

void Engine::runMidiJob(MidiCategory category, const std::string& utf8Path, int bars) {
    std::string text;
    try {
        // These copies keep both tracks alive while the pattern is generated and written, which
        // happens without holding the mutex.
        std::shared_ptr<Track> deckA;
        std::shared_ptr<Track> deckB;
        {
            std::lock_guard lock(mutex);
            deckA = tracks[0];
            deckB = tracks[1];
        }
        // One deck is enough, and the missing one is passed on as null. With neither, the
        // exception text becomes the status.
        if (!deckA && !deckB) throw std::runtime_error("Load at least one track before generating MIDI.");
        // The cue choices draw on the same counter, so an export also changes the seed of the next
        // reroll.
        ++seed;
        const int key = parameterChoice(params[kParamTargetKey].load(), 11);
        const bool minor = params[kParamTargetMode].load() > 0.5f;
        const MidiPattern pattern = generateMidi(deckA ? &deckA->analysis : nullptr, deckB ? &deckB->analysis : nullptr,
                                                 category, key, minor, effectiveBpm(), bars, seed);
        writeMidi(pattern, utf8Path);
        // Shows only the file name: a path ending in ideas/bass.mid reads "Saved bass.mid".
        text = "Saved " + pathToUtf8(fileSystemPath(utf8Path).filename()) + " — drag the MIDI file into your DAW.";
    } catch (const std::exception& e) {
        text = e.what();
    }
    // Success and failure both end here, replacing the "Generating" text.
    std::lock_guard lock(mutex);
    view.midiStatus = text;
}

}  // namespace qrv
