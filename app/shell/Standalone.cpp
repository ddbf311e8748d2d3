// The desktop application: the engine, the editor, the audio output on a thread of its own, and
// the fixed-size main window with the editor inside. Each platform's entry function runs it.
#include "app/shell/Standalone.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "app/editor/NativeEditor.h"
#include "app/shell/Platform.h"
#include "app/shell/Sound.h"
#include "app/shell/SoundStatusModel.h"
#include "engine/Engine.h"

namespace qrv {

namespace {

constexpr const char* kWindowTitle = "QRVtarnel \u2022 Standalone";

// The engine's output as the audio output renders it: no host tempo, beat or transport.
class EngineBlocks final : public BlockRenderer {
public:
    explicit EngineBlocks(Engine& engine) : engine(engine) {}
    void render(float* left, float* right, int frames) override {
        engine.process(left, right, frames, 0.0, -1.0, false);
    }

private:
    Engine& engine;
};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Start-up in its fixed order, the message loop, then shutdown in reverse: the audio thread is
// stopped and the device closed first, then the editor goes, then the window, the engine last.
// A failure leaves through the same shutdown of whatever exists.
void runApplication(AppPlatform& platform) {
    Engine engine;
    std::atomic<bool> soundStopped{false};
    SoundStatusModel model(engine, soundStopped, soundStoppedText(kSoundTexts.bufferRejected));
    std::unique_ptr<AppWindow> window;
    NativeEditor editor(model);
    EngineBlocks blocks(engine);
    const std::unique_ptr<AudioOutput> output = makeAudioOutput();
    Sound sound(blocks, *output, &soundStopped);

    sound.createEvent();
    sound.openDevice();
    engine.prepare(AudioOutput::kSampleRate, AudioOutput::kBlockFrames);
    sound.queueFirstBlocks();
    sound.start();

    if (!platform.initialise()) fail("Could not create the QRVtarnel window.");
    window = platform.openWindow(kWindowTitle, editor.width(), editor.height(), [&editor] { editor.detach(); });
    if (!window) fail("Could not open the QRVtarnel window.");
    if (!editor.attach(&window->editorHost())) {
        window->destroy();
        fail("Could not open the QRVtarnel controls.");
    }
    window->show();
    platform.run();
}

}  // namespace

int runStandalone(AppPlatform& platform) {
    try {
        runApplication(platform);
        return 0;
    } catch (const std::bad_alloc&) {
        platform.showError("Not enough memory.");
    } catch (const std::exception& error) {
        platform.showError(error.what());
    } catch (...) {
        platform.showError("Unexpected error.");
    }
    return 1;
}

}  // namespace qrv
