// The engine: parameters and MIDI mapping, the three sources, the job queue and its worker, the
// render sets handed to the audio path, block processing, take recording and the snapshot.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/Effects.h"
#include "engine/LoopBuilder.h"
#include "engine/RealtimeGuard.h"
#include "engine/StateText.h"
#include "shared/Types.h"

namespace qrv {

struct EngineTestPeer;
struct SourcesTestPeer;

class Engine final : public UiModel {
public:
    // One loaded source, shared between its deck slot and the jobs that work on it.
    struct Track {
        StereoBuffer audio;       // the decoded source at its own rate; never changed
        AnalysisResult analysis;  // edited in place by installs, rebuilds, rerolls, cue and grid edits
        std::array<std::shared_ptr<StereoBuffer>, 3> stems;  // vocals, drums, instruments
        std::array<std::string, 3> stemPaths;
        std::string path;    // as the load received it
        std::string source;  // the link it was imported from; empty for files and demo songs
        // The loop length and chop-and-screw setting its cues were chosen for (decks A and B).
        int cueBars = 4;
        bool cueChopped = false;
    };

    // Everything the audio path plays, built by the worker and never changed once published.
    struct RenderSet {
        std::array<std::array<StereoBuffer, 4>, 2> loops;  // deck A/B, cue 0..3, at the engine rate
        StereoBuffer drums;                               // 16 bars, read by beat position
        double bpm = 120.0;
        int loopBars = 4;
        std::uint64_t id = 0;  // the settings generation it was built for
        // The engine rate the set was rendered for. The audio path keeps a set rendered at another
        // rate silent, since its loops would play at the wrong pitch and tempo.
        double sampleRate = 48000.0;
    };

    // Values of the take state.
    enum TakeStateValue : int {
        kTakeIdle = 0,
        kTakeArming = 1,
        kTakeArmed = 2,
        kTakeRecording = 3,
        kTakeComplete = 4,
        kTakeExporting = 5,
        kTakeInvalid = 6,
    };

    Engine();
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    Engine(Engine&&) = delete;
    Engine& operator=(Engine&&) = delete;

    // ---- UiModel, in its slot order ----
    UiSnapshot snapshot() const override;
    void setParameter(int id, float value) override;
    void beginGesture(int id) override;
    void endGesture(int id) override;
    void loadFile(int deck, const std::string& path) override;
    void importYouTube(int deck, const std::string& link) override;
    void setDrumBpm(double bpm) override;
    void armTake() override;
    void cancelTake() override;
    void exportTake(const std::string& path) override;
    // The same, with `creating` told on the worker of each file the export is about to make (see
    // saveTake), so that a caller that is ended from outside can remove them.
    void exportTake(const std::string& path, std::function<void(const std::filesystem::path&)> creating);
    void randomize(int deck) override;
    void moveCue(int deck, int cue, double seconds, bool snap) override;
    void setSourceGrid(int deck, double bpm, double gridOffset, int key, bool minor) override;
    void separateStems(int deck) override;
    void exportMidi(MidiCategory category, const std::string& path, int bars) override;
    void learnMidi(int slot) override;
    void stopAll() override;
    void loadDemo() override;

    // ---- Beyond UiModel ----
    // Raises "Unsupported audio setup." for a rate outside 8000..192000 Hz or a negative block size.
    // Call only while no process call runs.
    void prepare(double sampleRate, int maxBlock);
    // The audio path: overwrites `frames` samples of both arrays. Takes no lock, allocates nothing.
    void process(float* left, float* right, int frames, double hostBpm, double hostBeat,
                 bool hostPlaying) noexcept;
    // True once the queue is empty, the worker idle and the loops built for the current settings.
    // False when the time is up, or at once when nothing is left to run and the rebuild for the
    // current settings failed (see rebuildFailed).
    bool waitUntilReady(int milliseconds) const;
    // The queue is empty, the worker idle and the rebuild for the current settings failed; the
    // global status holds its message, and the next settings change starts a new rebuild.
    bool rebuildFailed() const;
    // Whether the published render set holds a loop for cue `cue` (0..3) of deck `deck` (0 A, 1 B).
    // A cue whose loop does not fit in its source has none: its pad is switched off when played.
    bool hasLoop(int deck, int cue) const;

    float parameter(int id) const;
    double effectiveBpm() const;
    void midiControl(int controller, float value);
    void noteOn(int note, float velocity);
    void noteOff(int note);

    std::string saveState() const;
    void restoreState(const std::string& text);

private:
    friend struct EngineTestPeer;

    // Playback state of one pad, owned by the audio path.
    struct Voice {
        bool active = false;
        bool gateWas = false;
        double startBeat = 0.0;
        double position = 0.0;
        float gain = 0.0f;
        std::uint64_t triggerSeen = 0;
        std::uint64_t renderId = 0;
        std::uint64_t renderFrames = 0;
    };

    // Block peaks of deck A and B, gathered while mixing.
    using DeckPeaks = std::array<float, 2>;

    // ---- Parameters (EngineParameters.cpp) ----
    void storeParameter(int id, float value);  // a direct store: no edges, no generation step
    void advanceGeneration();

    // ---- Jobs, status texts and the worker (EngineJobs.cpp) ----
    void enqueue(std::function<void()> job);
    // Deck 0..2 sets that deck's status, busy flag and progress; any other deck the global status.
    void status(int deck, const std::string& text, bool busy, float progress);
    // The same for callers that already hold the engine mutex.
    void statusLocked(int deck, const std::string& text, bool busy, float progress);
    void setTakeText(const std::string& text);
    void workerMain();
    // Runs one job (may be empty), then the rebuild when the generation moved; reports what escapes.
    void runJobAndRebuild(std::function<void()>& job);
    bool readyLocked() const;
    bool rebuildFailedLocked() const;

    // ---- Render sets and the audio path (EngineAudio.cpp) ----
    // Worker only: appends the set, publishes it, frees unreferenced sets, then records its generation.
    void publish(std::unique_ptr<RenderSet> set);
    void collectRenders();
    const RenderSet* acquireRenderSet() noexcept;
    void intakeHostTempo(double hostBpmIn) noexcept;
    void springBackTimeWarp(int frames, double rate) noexcept;
    void mixVoices(const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                   double tempo, double rate, DeckPeaks& peaks) noexcept;
    void mixVoice(int pad, const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                  double tempo, double rate, DeckPeaks& peaks) noexcept;
    void mixDrums(const RenderSet& set, float* left, float* right, int frames, double blockBeat,
                  double tempo, double rate) noexcept;
    void runEffects(float* left, float* right, int frames, double tempo, double blockBeat) noexcept;
    float masterStage(float* left, float* right, int frames) noexcept;
    void updateMeters(float masterBlockPeak, const DeckPeaks& peaks) noexcept;

    // ---- Take recording (EngineTake.cpp) ----
    void captureTake(const float* left, const float* right, int frames, double beat, double tempo,
                     double rate) noexcept;

    // ---- Loop rebuild (EngineRebuild.cpp) ----
    void rebuild();

    // ---- Loading and installing sources (EngineSources.cpp) ----
    void performLoad(int deck, const std::string& utf8Path, const std::string& source);
    void installTrack(int deck, StereoBuffer buffer, const std::string& path, const std::string& source);

    // ---- Fields (the engine mutex guards jobs, tracks and view; atomics are used without it) ----
    std::array<std::atomic<float>, kParamCount> params;
    std::array<std::atomic<int>, 8> midiCc;
    std::array<std::atomic<std::uint64_t>, 8> padTrigger;
    std::array<std::atomic<float>, 8> padVelocity;
    std::array<std::atomic<float>, 2> deckPeak;
    std::array<std::atomic<float>, 2> deckPlayhead;
    std::atomic<float> masterPeak{0.0f};
    std::atomic<int> learnSlot{-1};
    std::atomic<std::uint64_t> generation{1};
    std::atomic<std::uint64_t> gestureCount{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> busy{false};
    std::atomic<double> sampleRate{48000.0};
    std::atomic<double> hostBpm{0.0};
    mutable realtime::GuardedMutex mutex;
    std::condition_variable_any wakeup;
    std::deque<std::function<void()>> jobs;
    std::array<std::shared_ptr<Track>, 3> tracks;
    UiSnapshot view;
    std::thread worker;
    Effects effects;
    std::array<Voice, 8> voices{};
    std::atomic<RenderSet*> current{nullptr};
    std::atomic<RenderSet*> inUse{nullptr};
    std::atomic<unsigned> publishedLoops{0};  // bit 4 * deck + cue: the published set has that loop
    std::vector<std::unique_ptr<RenderSet>> renderSets;
    std::atomic<int> takeState{0};
    std::atomic<bool> takeCancel{false};
    std::atomic<std::uint64_t> takeIndex{0};
    std::atomic<std::uint64_t> takeLength{0};
    std::atomic<int> takeBars{16};
    StereoBuffer take;
    double takeBpm = 120.0;
    double drumStartBeat = 0.0;
    double drumLastBeat = 0.0;
    bool drumRunning = false;
    double beat = 0.0;
    std::atomic<std::uint64_t> builtGeneration{0};
    std::uint64_t gestureSeen = 0;
    double gestureIdle = 0.0;
    std::uint32_t seed = 6731;
    bool lastChopped = false;
    int lastBars = 4;
    // Host tempo at the last generation step it caused (audio path only): a host drifting by tiny
    // steps still re-renders once it has moved far enough from what the loops were built for.
    double hostBpmStepped = 0.0;

    // ==== Sources, edits, MIDI export and the loop rebuild ====================================
    // (EngineSources.cpp, EngineEdits.cpp, EngineMidiExport.cpp, EngineRebuild*.cpp)
    friend struct SourcesTestPeer;

    // What a rebuild renders for, read once at its start.
    struct RebuildSettings {
        std::uint64_t generation = 0;
        bool chopped = false;
        int bars = 4;
        double tempo = 120.0;
        double rate = 48000.0;
        int key = 0;
        bool minor = false;
    };
    // What a rebuild takes from one deck A or B track while it holds the mutex.
    struct RebuildDeck {
        std::array<Cue, 4> cues{};
        LoopSource source;
    };
    // Where each rendered loop goes in the set.
    struct RebuildPlan {
        std::vector<LoopRequest> requests;
        std::array<std::array<int, 4>, 2> loopIndex{};  // -1: no loop for that pad
        int drumIndex = -1;
        int drumBars = 0;
    };

    // The generation moved since the last published or failed rebuild.
    bool rebuildDue() const;
    RebuildSettings readRebuildSettings() const;
    bool rebuildAbandoned(const RebuildSettings& settings) const;
    void rechooseCuesLocked(int deck, Track& track, const RebuildSettings& settings);
    LoopSource chosenSourceLocked(int deck, const std::shared_ptr<Track>& track, double rate);
    RebuildPlan planRebuild(const RebuildSettings& settings, const std::array<std::shared_ptr<Track>, 3>& slots,
                            const std::array<RebuildDeck, 2>& decks,
                            const std::vector<std::shared_ptr<const StereoBuffer>>& inputs) const;
    std::unique_ptr<RenderSet> assembleSet(const RebuildSettings& settings, const RebuildPlan& plan,
                                           const LoopBuilder::Result& rendered) const;
    void showRebuiltDecksLocked(const RebuildSettings& settings, const std::array<std::shared_ptr<Track>, 3>& slots,
                                const RenderSet& set);

    // Jobs for one deck that set its busy flag: counted while queued, so that the deck stays busy
    // until the last of them has run.
    void noteDeckJobQueued(int deck);
    void noteDeckJobStarted(int deck);
    bool deckJobQueuedLocked(int deck) const;
    // statusLocked, followed by the test trace.
    void showStatusLocked(int deck, const std::string& text, bool isBusy, float progress);
    // A failed job's message: the deck's status, and its failure until the deck's next job starts.
    void showFailureLocked(int deck, const std::string& text, bool isBusy);
    void installDrumTrackLocked(std::shared_ptr<Track> track);
    void installDeckTrackLocked(int deck, std::shared_ptr<Track> track);
    void runDemoJob();
    void runMidiJob(MidiCategory category, const std::string& utf8Path, int bars);

    std::array<int, 3> queuedDeckJobs{};  // guarded by mutex
    // Generation of the last rebuild that failed; it is not retried until the generation moves.
    std::atomic<std::uint64_t> failedGeneration{0};
    LoopBuilder loopBuilder;  // worker only
    // Tests: called under the engine mutex after every status text this block writes (deck -1
    // for the global status), so the test can read the engine-side view.
    std::function<void(int deck)> textTrace;

    // ==== State text: save and restore (EngineState.cpp) =====================================
    friend struct StateTestPeer;

    // What the restore job reloads: both saved decks and the drum source.
    struct RestoreSources {
        std::array<StateText::D, 2> decks;
        std::string drumPath;
        std::string drumSource;
        double drumBpm = 120.0;
    };

    StateText::D savedDeckLocked(int deck) const;
    void runRestoreJob(const RestoreSources& sources);
    void clearForRestore();
    void publishEmptySet();
    void restoreDeck(int deck, const StateText::D& saved);
    void restoreDrums(const RestoreSources& sources);
};

}  // namespace qrv
