// Format-0 Standard MIDI File encoding and its crash-safe writing.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/MidiGenerator.h"
#include "analysis/MidiParts.h"
#include "shared/OutputFiles.h"
#include "shared/Paths.h"

namespace qrv {
namespace {

// Encodes a pattern completely in memory and only then passes the bytes on for writing.
// midiFileBytes checks tempo and length, noteEvents turns beats into sorted absolute ticks, and
// trackData rewrites those as deltas between the opening and closing meta events. The header is
// put in front last, since it needs the finished track's size. One end tick, derived from the bar
// count, caps the note events and places the end of the track, so the closing delta cannot go
// negative.
constexpr std::uint32_t kTicksPerBeat = 480;
constexpr std::uint32_t kTicksPerBar = 4 * kTicksPerBeat;
// Four groups of seven bits. The longest accepted pattern, 1024 bars, is 1,966,080 ticks, so its
// deltas stay well below this.
constexpr std::uint32_t kLargestVariable = 0x0FFFFFFF;

// The tick counts from the start of the pattern; it becomes a delta only when the track is
// written.
struct Event {
    std::uint32_t tick;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

bool isNoteOff(const Event& e) { return (e.status >> 4) == 0x8; }

// Bytes above size are dropped, so the caller must ensure that the value fits. With size 3, 500000
// becomes 07 A1 20.
void appendBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

bool isValidNote(const MidiNote& note, int bars) {
    const double patternBeats = 4.0 * bars;
    // The small tolerance accepts a note whose end passes the last bar line only through
    // floating-point rounding; noteEvents then caps its release at the end tick.
    return std::isfinite(note.start) && std::isfinite(note.length) && note.start >= 0.0 && note.length > 0.0 &&
           note.start < patternBeats && note.start + note.length <= patternBeats + 1e-7 && note.pitch >= 0 &&
           note.pitch <= 127 && note.velocity >= 1 && note.velocity <= 127 && note.channel >= 0 && note.channel <= 15;
}

// Note-on and note-off events of every note, checked and in file order.
std::vector<Event> noteEvents(const MidiPattern& pattern, std::uint32_t end) {
    std::vector<Event> events;
    events.reserve(pattern.notes.size() * 2);
    for (const MidiNote& note : pattern.notes) {
        if (!isValidNote(note, pattern.bars)) {
            throw std::invalid_argument("MIDI pattern contains an invalid or out-of-range note");
        }
        // Both ends are rounded from absolute beats rather than from the length, so a note that
        // ends where another starts gets the same tick. Start 1.5 with length 1.75 gives 720 and
        // 1560.
        const long long on = std::llround(note.start * kTicksPerBeat);
        const long long release = std::llround((note.start + note.length) * kTicksPerBeat);
        // Very short notes are stretched to one tick, but not past the end.
        const long long off = std::min<long long>(std::max(on + 1, release), end);
        // A start just before the end can round onto it: 3.9999 beats in a one-bar pattern becomes
        // tick 1920, which leaves no room for a release.
        if (off <= on) throw std::invalid_argument("MIDI note begins beyond the quantized pattern end");
        const auto channel = static_cast<std::uint8_t>(note.channel);
        const auto pitch = static_cast<std::uint8_t>(note.pitch);
        events.push_back({static_cast<std::uint32_t>(on), static_cast<std::uint8_t>(0x90 + channel), pitch,
                          static_cast<std::uint8_t>(note.velocity)});
        events.push_back({static_cast<std::uint32_t>(off), static_cast<std::uint8_t>(0x80 + channel), pitch, 0});
    }
    // A note released where the same pitch starts again must be released first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (isNoteOff(a) != isNoteOff(b)) return isNoteOff(a);
        // Events of one kind on the same tick go by pitch. The stable sort leaves remaining ties,
        // such as equal pitches on different channels, in pattern order.
        return a.data1 < b.data1;
    });
    return events;
}

std::vector<std::uint8_t> trackData(const MidiPattern& pattern, const std::vector<Event>& events, std::uint32_t end) {
    std::vector<std::uint8_t> track;
    // Six bytes per event are enough, as deltas within the longest pattern need at most three
    // bytes and the message takes three more.
    track.reserve(40 + pattern.name.size() + events.size() * 6);

    const std::size_t nameLength = std::min<std::size_t>(pattern.name.size(), 255);
    track.insert(track.end(), {0x00, 0xFF, 0x03});
    midi::appendVariable(track, static_cast<std::uint32_t>(nameLength));
    appendText(track, std::string_view(pattern.name).substr(0, nameLength));

    // Microseconds per quarter note: 120 BPM gives 500000. Tempos below about 3.58 BPM do not fit
    // in three bytes and throw.
    const double quotient = 60000000.0 / pattern.bpm;
    if (!(quotient >= 1.0 && quotient <= 16777215.0)) {
        throw std::invalid_argument("MIDI tempo is outside the 24-bit tempo-event range");
    }
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
    appendBigEndian(track, static_cast<std::uint32_t>(std::llround(quotient)), 3);

    // A 4/4 time signature; the denominator is stored as a power of two, hence 2.
    track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});

    std::uint32_t previous = 0;
    for (const Event& e : events) {
        // The subtraction is unsigned and relies on the events being sorted by tick.
        midi::appendVariable(track, e.tick - previous);
        track.insert(track.end(), {e.status, e.data1, e.data2});
        previous = e.tick;
    }
    // Places the end of the track at the last bar line, so silence after the final note still
    // counts towards the length.
    midi::appendVariable(track, end - previous);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    return track;
}

}  // namespace

namespace midi {

void appendVariable(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    if (value > kLargestVariable) throw std::invalid_argument("MIDI event delta exceeds the Standard MIDI File limit");
    // Starting at one group makes zero a single 00 byte. A value of 480 takes two groups, 3 and
    // 96, written as 83 60.
    int groups = 1;
    while (groups < 4 && (value >> (7 * groups)) != 0) ++groups;
    for (int g = groups - 1; g >= 0; --g) {
        const auto group = static_cast<std::uint8_t>((value >> (7 * g)) & 0x7F);
        // The high bit marks that more bytes follow, so the last group leaves it clear.
        bytes.push_back(g > 0 ? static_cast<std::uint8_t>(group | 0x80) : group);
    }
}

std::vector<std::uint8_t> midiFileBytes(const MidiPattern& pattern) {
    if (!std::isfinite(pattern.bpm) || pattern.bpm <= 0.0 || pattern.bpm > 60000.0 || pattern.bars < 1 ||
        pattern.bars > 1024) {
        throw std::invalid_argument("MIDI tempo or length is invalid");
    }
    const std::uint32_t end = static_cast<std::uint32_t>(pattern.bars) * kTicksPerBar;
    const std::vector<Event> events = noteEvents(pattern, end);
    const std::vector<std::uint8_t> track = trackData(pattern, events, end);
    if (track.size() > 0xFFFFFFFFull) throw std::length_error("MIDI track is too large");

    std::vector<std::uint8_t> file;
    // 14 bytes of file header plus 8 of track header.
    file.reserve(22 + track.size());
    appendText(file, "MThd");
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);
    appendBigEndian(file, 1, 2);
    appendBigEndian(file, kTicksPerBeat, 2);
    appendText(file, "MTrk");
    appendBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace midi

void writeMidi(const MidiPattern& pattern, const std::string& utf8Path) {
    if (utf8Path.empty()) throw std::invalid_argument("MIDI export path is empty");
    const std::vector<std::uint8_t> bytes = midi::midiFileBytes(pattern);
    // An existing file is replaced only once the new one is complete; see ReplacingFile.
    ReplacingFile out(fileSystemPath(utf8Path));
    if (!out.isOpen()) throw std::runtime_error("Could not open MIDI export: " + utf8Path);
    // The commit is attempted only after a complete write.
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
        throw std::runtime_error("Could not finish writing MIDI export: " + utf8Path);
    }
}

}  // namespace qrv
