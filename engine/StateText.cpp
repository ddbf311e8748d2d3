#include "engine/StateText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "shared/ParameterValues.h"

namespace qrv {
namespace {

constexpr std::string_view kHeaderWord = "QRVTARNEL_STATE";
constexpr int kSignificantDigits = 10;
constexpr float kOldDrumLevel = 0.72f;

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

// The classic locale's white space; every run of it separates two fields.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool validTempo(double bpm) { return std::isfinite(bpm) && bpm >= kTempoLow && bpm <= kTempoHigh; }

// A path cut at a NUL byte by the file system would name another file.
bool validText(const std::string& text, std::size_t limit) {
    return text.size() <= limit && text.find('\0') == std::string::npos;
}

// Reads the fields of a state text one after another. A failed read leaves the position as it was.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    bool word(std::string_view& out) {
        skipSeparators();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSeparator(text_[pos_])) ++pos_;
        // A view into the state text, not a copy, so it must not outlive that text. It is empty
        // only at the end of the text.
        out = text_.substr(start, pos_ - start);
        return !out.empty();
    }

    // A double-quoted text with backslash escapes, or else one word.
    bool text(std::string& out) {
        skipSeparators();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] != '"') {
            std::string_view w;
            if (!word(w)) return false;
            out.assign(w);
            return true;
        }
        std::string result;
        // Works on a local index; pos_ moves only once the closing quote is found, so an unclosed
        // text consumes nothing but the white space before it.
        for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
            char c = text_[i];
            if (c == '"') {
                pos_ = i + 1;
                out = std::move(result);
                return true;
            }
            // The character after a backslash is taken as it is, so \" gives a quote and \n gives
            // the letter n, not a line break.
            if (c == '\\') {
                if (++i >= text_.size()) break;
                c = text_[i];
            }
            result.push_back(c);
        }
        return false;  // no closing quote
    }

    bool number(double& out) {
        std::string_view w;
        return word(w) && parseWhole(w, out);
    }

    bool integer(int& out) {
        std::string_view w;
        return word(w) && parseWhole(w, out);
    }

private:
    void skipSeparators() {
        while (pos_ < text_.size() && isSeparator(text_[pos_])) ++pos_;
    }

    // The whole word must be the number; a leading plus sign is allowed, as in the classic locale.
    template <typename T>
    static bool parseWhole(std::string_view w, T& out) {
        // from_chars refuses a leading plus, so "+5" is passed on as "5". "+-5", "++5" and a lone
        // "+" keep theirs and are refused.
        if (w.size() > 1 && w[0] == '+' && w[1] != '-' && w[1] != '+') w.remove_prefix(1);
        const char* end = w.data() + w.size();
        const auto [ptr, ec] = std::from_chars(w.data(), end, out);
        // Comparing with the end refuses a number with a tail, such as "12abc". The words "inf"
        // and "nan" do parse as doubles, so callers have to check for finite values themselves.
        return ec == std::errc() && ptr == end;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

void readHeader(FieldReader& in, StateText& state) {
    std::string_view header;
    if (!in.word(header) || header != kHeaderWord) refuse(kStateUnsupportedMessage);
    if (!in.integer(state.version) || state.version < 1 || state.version > kStateTextVersion)
        refuse(kStateUnsupportedMessage);
}

void readParameters(FieldReader& in, StateText& state) {
    for (float& p : state.params) {
        double value = 0.0;
        // Single-precision values: one beyond float's range is as unreadable as a word.
        if (!in.number(value) || !std::isfinite(static_cast<float>(value))) refuse(kStateParameterMessage);
        // A finite value out of range is pulled in, 1.2 becoming 1, whereas a mapping out of range
        // below refuses the whole text.
        p = std::clamp(static_cast<float>(value), 0.0f, 1.0f);
    }
    for (int& cc : state.midiCc)
        if (!in.integer(cc) || cc < -1 || cc > 127) refuse(kStateMappingMessage);
}

// Keeps two kinds of failure apart, so that readDeck can report an unreadable field before a cue
// with a bad value.
struct DeckRead {
    bool fieldsRead = false;
    bool cuesValid = true;
};

DeckRead readDeckFields(FieldReader& in, int version, StateText::D& deck) {
    DeckRead read;
    int minor = 0;
    if (!in.text(deck.path) || !in.text(deck.source) || !in.number(deck.tempo) || !in.number(deck.gridOffset) ||
        !in.integer(deck.key) || !in.integer(minor))
        return read;
    if (minor != 0 && minor != 1) return read;
    deck.minor = minor == 1;
    for (Cue& cue : deck.cues) {
        // Version 1 has no scores in its text, so its cues keep this one.
        cue.score = 1.0;
        if (!in.number(cue.start) || (version >= 2 && !in.number(cue.score))) return read;
        // Only noted, and reading goes on: a later field that can't be read then takes precedence
        // with the track message.
        if (!std::isfinite(cue.start) || !std::isfinite(cue.score) || cue.start < 0.0 || cue.score < 0.0)
            read.cuesValid = false;
        // Scores are 0..1; a larger one is taken as a sure loop.
        cue.score = std::min(cue.score, 1.0);
    }
    if (version >= 2)
        for (std::string& stem : deck.stemPaths)
            if (!in.text(stem)) return read;
    read.fieldsRead = true;
    return read;
}

void readDeck(FieldReader& in, int version, StateText::D& deck) {
    const DeckRead read = readDeckFields(in, version, deck);
    // fieldsRead is tested first because the fields after a failed read were never filled. The
    // order of the checks sets which message wins: track, then cues, then stems.
    if (!read.fieldsRead || !validText(deck.path, kMaxStatePathBytes) || !validText(deck.source, kMaxStateLinkBytes) ||
        !validTempo(deck.tempo) || !std::isfinite(deck.gridOffset) || deck.key < 0 || deck.key > 11)
        refuse(kStateTrackMessage);
    if (!read.cuesValid) refuse(kStateCueMessage);
    for (const std::string& stem : deck.stemPaths)
        if (!validText(stem, kMaxStatePathBytes)) refuse(kStateStemMessage);
}

void readDrums(FieldReader& in, StateText& state) {
    // The operands run from left to right, so the first three reads must stay in the order of the
    // fields, ahead of the checks on their values.
    if (!in.text(state.drumPath) || !in.text(state.drumSource) || !in.number(state.drumBpm) ||
        !validText(state.drumPath, kMaxStatePathBytes) || !validText(state.drumSource, kMaxStateLinkBytes) ||
        !validTempo(state.drumBpm))
        refuse(kStateDrumMessage);
}

// Writes fields as the reader expects them: numbers in the classic general notation.
class FieldWriter {
public:
    FieldWriter& number(double value) {
        char buffer[64];
        // to_chars ignores the locale, so the decimal sign is a point on every system, as
        // from_chars expects. On an error nothing is appended.
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kSignificantDigits);
        out_.append(buffer, ec == std::errc() ? end : buffer);
        return *this;
    }
    FieldWriter& integer(int value) {
        char buffer[16];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, ec == std::errc() ? end : buffer);
        return *this;
    }
    FieldWriter& text(const std::string& value, std::size_t limit) {
        // The limit counts the bytes before escaping, as the reader counts them after unescaping.
        if (value.size() > limit) refuse(kStateTooLargeMessage);
        out_.push_back('"');
        for (const char c : value) {
            // Quotes and backslashes are the only characters the reader treats specially inside a
            // text; line breaks and spaces go in unchanged.
            if (c == '"' || c == '\\') out_.push_back('\\');
            out_.push_back(c);
        }
        out_.push_back('"');
        return *this;
    }
    FieldWriter& raw(std::string_view s) {
        out_.append(s);
        return *this;
    }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Must mirror readDeckFields for the newest version, field by field. Line breaks and trailing
// spaces are mere separators to the reader.
void writeDeck(FieldWriter& out, const StateText::D& deck) {
    out.text(deck.path, kMaxStatePathBytes).raw(" ").text(deck.source, kMaxStateLinkBytes).raw("\n");
    out.number(deck.tempo).raw(" ").number(deck.gridOffset).raw(" ").integer(deck.key).raw(" ");
    out.integer(deck.minor ? 1 : 0).raw("\n");
    for (const Cue& cue : deck.cues) out.number(cue.start).raw(" ").number(cue.score).raw(" ");
    out.raw("\n");
    for (const std::string& stem : deck.stemPaths) out.text(stem, kMaxStatePathBytes).raw(" ");
    out.raw("\n");
}

}  // namespace

StateText readStateText(std::string_view text) {
    // Tested before any parsing, so an oversized text costs no work.
    if (text.size() > kMaxStateTextBytes) refuse(kStateTooLargeMessage);
    FieldReader in(text);
    StateText state;
    readHeader(in, state);
    readParameters(in, state);
    for (StateText::D& deck : state.decks) readDeck(in, state.version, deck);
    if (state.version >= 3) {
        readDrums(in, state);
    } else {
        // Versions 1 and 2 have no drum fields, so those keep their defaults, and the level read
        // with the other parameters is replaced.
        state.params[kParamDrumLevel] = kOldDrumLevel;
    }
    return state;
}

std::string writeStateText(const StateText& state) {
    FieldWriter out;
    // Writes the newest version number whatever state.version holds, because the fields below
    // follow that layout.
    out.raw(kHeaderWord).raw(" ").integer(kStateTextVersion).raw("\n");
    for (const float p : state.params) out.number(static_cast<double>(p)).raw(" ");
    out.raw("\n");
    for (const int cc : state.midiCc) out.integer(cc).raw(" ");
    out.raw("\n");
    for (const StateText::D& deck : state.decks) writeDeck(out, deck);
    out.text(state.drumPath, kMaxStatePathBytes).raw(" ").text(state.drumSource, kMaxStateLinkBytes).raw(" ");
    out.number(state.drumBpm).raw("\n");
    std::string text = out.take();
    // Read back before handing it out: a text the engine could not restore is no saved state.
    readStateText(text);
    return text;
}

}  // namespace qrv
