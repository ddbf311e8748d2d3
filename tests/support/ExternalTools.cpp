#include "tests/support/ExternalTools.h"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "engine/support/Support.h"

namespace qrv::test {

namespace fs = std::filesystem;

// folder_ is declared before home_ and so is built first; its path could not be read here if the
// two members changed places.
ScopedDataHome::ScopedDataHome() : home_(folder_.path()) { point(home_); }

ScopedDataHome::ScopedDataHome(const fs::path& home) : home_(home) { point(home_); }

// Runs before the members are destroyed, so the old setting is back before the temporary folder's
// own destructor runs.
ScopedDataHome::~ScopedDataHome() { restore(); }

// Values have no names, so their position is the contract: whatever reads a step must expect the
// order its builder passes, such as argument then exit code for needEmpty.
FakeTool& FakeTool::add(Step step, std::vector<std::string> values) {
    actions_.push_back({step, std::move(values)});
    return *this;
}

FakeTool& FakeTool::recordArguments(const fs::path& file) { return add(Step::record, {pathToUtf8(file)}); }
FakeTool& FakeTool::listFolder(const fs::path& folder, const fs::path& file) {
    return add(Step::list, {pathToUtf8(folder), pathToUtf8(file)});
}
FakeTool& FakeTool::exitUnlessEmptyFile(int argument, int code) {
    return add(Step::needEmpty, {std::to_string(argument), std::to_string(code)});
}
FakeTool& FakeTool::writeFile(int argument, const std::string& bytes) {
    return add(Step::write, {std::to_string(argument), bytes});
}
FakeTool& FakeTool::printError(const std::string& bytes) { return add(Step::error, {bytes}); }
FakeTool& FakeTool::touch(const fs::path& file) { return add(Step::touch, {pathToUtf8(file)}); }
FakeTool& FakeTool::waitWhileExists(const fs::path& file) { return add(Step::waitWhile, {pathToUtf8(file)}); }
FakeTool& FakeTool::copyArgument(int from, int folder, const std::string& name) {
    return add(Step::copy, {std::to_string(from), std::to_string(folder), name});
}
FakeTool& FakeTool::copyFile(const fs::path& source, int folder, const std::string& name) {
    return add(Step::copyFile, {pathToUtf8(source), std::to_string(folder), name});
}
FakeTool& FakeTool::download(const fs::path& source) { return add(Step::download, {pathToUtf8(source)}); }
FakeTool& FakeTool::hang() { return add(Step::hang, {}); }
FakeTool& FakeTool::exitWith(int code) { return add(Step::exit, {std::to_string(code)}); }
// Copies the steps, so later changes to the other tool do not show up here.
FakeTool& FakeTool::append(const FakeTool& more) {
    actions_.insert(actions_.end(), more.actions_.begin(), more.actions_.end());
    return *this;
}

std::optional<fs::path> shippedStemScript() {
    const fs::path script = sourceFolder() / "tools" / kStemScript;
    if (!fs::is_regular_file(script)) return std::nullopt;
    return script;
}

// Throws when the script is absent, where shippedStemScript() returns nothing. An existing folder
// is fine and an older copy is replaced.
void installShippedStemScript(const fs::path& tools) {
    const std::optional<fs::path> script = shippedStemScript();
    if (!script) throw std::runtime_error("the source tree's tools folder has no " + std::string(kStemScript));
    fs::create_directories(tools);
    fs::copy_file(*script, tools / kStemScript, fs::copy_options::overwrite_existing);
    // Copying can carry over the source file's mode, so it is set outright: the owner reads and
    // writes, others read.
    fs::permissions(tools / kStemScript, static_cast<fs::perms>(0644));
}

namespace {

// Both channels get their full length at once, so the parts can be written by index.
StereoBuffer emptyLike(double rate, std::size_t frames) {
    StereoBuffer b;
    b.sampleRate = rate;
    b.channels[0].assign(frames, 0.0f);
    b.channels[1].assign(frames, 0.0f);
    return b;
}

// A two-pole resonator with unit gain at its centre frequency.
class Resonator {
public:
    // The pole radius r stays below 1 for any positive bandwidth, so the ringing dies out; a
    // narrower band brings r closer to 1 and rings longer. For 110 Hz at a rate of 44100, r is
    // about 0.992.
    Resonator(double centre, double bandwidth, double rate) {
        const double r = std::exp(-std::numbers::pi * bandwidth / rate);
        a1_ = 2.0 * r * std::cos(2.0 * std::numbers::pi * centre / rate);
        a2_ = -r * r;
        gain_ = 1.0 - r;
    }
    // Each output depends on the two before it, so samples must be fed in order, one resonator per
    // signal. y2_ takes the old y1_ before that is overwritten.
    double next(double x) {
        const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace

TestMix drumsToneVoiceMix(double rate, double seconds) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    TestMix m{emptyLike(rate, frames), emptyLike(rate, frames), emptyLike(rate, frames), emptyLike(rate, frames)};

    // The fixed seed makes repeated calls in one build give the same clicks.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    // At a rate of 8000 a click starts every 2000 frames and lasts 240, so bursts never overlap
    // and plain assignment is enough. A song shorter than a burst just cuts it off.
    const auto spacing = static_cast<std::size_t>(rate * 0.25);
    const auto burst = static_cast<std::size_t>(rate * 0.03);
    for (std::size_t start = 0; start < frames; start += spacing)
        for (std::size_t i = 0; i < burst && start + i < frames; ++i) {
            // Decays with a 5 ms time constant, so by the end of the 30 ms burst the level is down
            // to about 0.0025 of its start.
            const auto v = static_cast<float>(0.8 * noise(random) * std::exp(-double(i) / (0.005 * rate)));
            m.clicks.channels[0][start + i] = m.clicks.channels[1][start + i] = v;
        }

    Resonator formants[] = {{700, 110, rate}, {1200, 120, rate}, {2600, 160, rate}};
    const double formantGains[] = {1.0, 0.5, 0.25};
    double phase = 0.0;
    std::vector<double> voice(frames);
    double energy = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        m.tone.channels[0][i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 220.0 * t));
        m.tone.channels[1][i] = static_cast<float>(0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * t));
        // The phase is accumulated because the pitch moves between 148.5 and 151.5 Hz; multiplying
        // the current pitch by t would make the swing grow with time.
        phase += 150.0 * (1.0 + 0.01 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / rate;
        // Maps the fraction of the cycle to -1..1: 0.25 gives -0.5 and 0.75 gives 0.5.
        const double saw = 2.0 * (phase - std::floor(phase)) - 1.0;
        double v = 0.0;
        for (int f = 0; f < 3; ++f) v += formantGains[f] * formants[f].next(saw);
        voice[i] = v;
        energy += v * v;
    }
    // Brings the voice to an RMS of 0.2, which needs a second pass since the energy is known only
    // after the last sample. With no frames the quotient is meaningless, but the loop below then
    // never uses it.
    const double scale = 0.2 / std::sqrt(energy / double(frames));
    for (std::size_t i = 0; i < frames; ++i) m.voice.channels[0][i] = m.voice.channels[1][i] = float(voice[i] * scale);

    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            m.mix.channels[c][i] = m.clicks.channels[c][i] + m.tone.channels[c][i] + m.voice.channels[c][i];
    return m;
}

}  // namespace qrv::test
