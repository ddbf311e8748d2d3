// Painting the editor offscreen: the whole surface alone and with the buttons and knobs on it, for
// empty decks and for two loaded decks with waveforms, loops and a playhead, and the repaint of
// one changed part of the surface as the window system asks for it.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>

#include "app/linux/CairoCanvas.h"
#include "app/editor/NativeEditor.h"
#include "tests/support/FakeEditorHost.h"
#include "tests/support/FakeUiModel.h"

namespace {

using qrv::test::FakeEditorHost;
using qrv::test::FakeUiModel;

qrv::DeckView loadedDeck(double duration) {
    qrv::DeckView deck;
    deck.title = "Loaded song";
    deck.duration = duration;
    deck.loaded = true;
    for (int j = 0; j < 4; ++j) {
        deck.cues[j].start = duration * j / 4;
        deck.cues[j].score = 0.8;
    }
    deck.loopOn[1] = true;
    deck.playhead = 0.4f;
    deck.waveform.resize(4096);
    for (std::size_t i = 0; i < deck.waveform.size(); ++i) deck.waveform[i] = static_cast<float>(std::sin(i * 0.01));
    return deck;
}

// The editor on a host without a window system, painting into one 1200 x 972 image.
class Painting {
public:
    explicit Painting(bool loaded) : editor(model) {
        if (loaded) {
            model.state.decks[0] = loadedDeck(200);
            model.state.decks[1] = loadedDeck(150);
        }
        editor.attach(&host);
    }
    ~Painting() {
        editor.detach();
        cairo_destroy(cr);
        cairo_surface_destroy(image);
    }

    void surface() {
        qrv::CairoCanvas canvas(cr);
        host.events->paintSurface(canvas);
    }
    void children() {
        for (const int id : host.creationOrder) {
            const auto& control = host.control(id);
            if (control.request.kind != qrv::ControlKind::Button) continue;
            qrv::CairoCanvas canvas(cr);
            host.events->paintButton(id, canvas, control.request.rect.width, control.request.rect.height, {});
        }
        for (const auto& [index, knob] : host.knobs) {
            qrv::CairoCanvas canvas(cr);
            host.events->paintKnob(index, canvas, knob.rect.width, knob.rect.height, false);
        }
    }
    void flush() { cairo_surface_flush(image); }
    // As the window system has it painted when only `part` changed: through the buffered painting,
    // on a target clipped to the part.
    void surfacePart(const qrv::Rect& part) {
        cairo_save(cr);
        cairo_rectangle(cr, part.x, part.y, part.width, part.height);
        cairo_clip(cr);
        qrv::paintBuffered(cr, 1200, 972, [this](qrv::Canvas& canvas) { host.events->paintSurface(canvas); });
        cairo_restore(cr);
    }

private:
    FakeUiModel model;
    FakeEditorHost host;
    qrv::NativeEditor editor;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 972);
    cairo_t* cr = cairo_create(image);
};

void EditorSurface(benchmark::State& state) {
    Painting painting(state.range(0) != 0);
    for (auto _ : state) {
        painting.surface();
        painting.flush();
    }
    state.SetLabel(state.range(0) != 0 ? "two loaded decks" : "empty decks");
}
BENCHMARK(EditorSurface)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The repaint of one part that changed, two loaded decks: 0 the whole window, 1 deck A's
// waveform (a moving playhead), 2 the output meter, 3 deck A's panel.
void EditorSurfacePart(benchmark::State& state) {
    static const qrv::Rect parts[] = {{0, 0, 1200, 972}, {36, 214, 540, 100}, {1017, 825, 159, 11}, {19, 107, 574, 362}};
    static const char* const names[] = {"whole window", "deck A waveform", "output meter", "deck A panel"};
    Painting painting(true);
    const qrv::Rect part = parts[state.range(0)];
    for (auto _ : state) {
        painting.surfacePart(part);
        painting.flush();
    }
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(EditorSurfacePart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void EditorFrame(benchmark::State& state) {
    Painting painting(state.range(0) != 0);
    for (auto _ : state) {
        painting.surface();
        painting.children();
        painting.flush();
    }
    state.SetLabel(state.range(0) != 0 ? "two loaded decks, buttons and knobs" : "empty decks, buttons and knobs");
}
BENCHMARK(EditorFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
