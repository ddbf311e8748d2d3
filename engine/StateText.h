// The engine state text: its parsed form, the reader that checks a whole text before anything
// uses it, and the writer. Sources are kept by path; no audio, analysis or loop is stored.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/Types.h"

namespace qrv {

inline constexpr std::size_t kMaxStateTextBytes = 262144;
inline constexpr std::size_t kMaxStatePathBytes = 32768;
inline constexpr std::size_t kMaxStateLinkBytes = 2048;
inline constexpr int kStateTextVersion = 3;

inline constexpr const char* kStateTooLargeMessage = "Project state is too large.";
inline constexpr const char* kStateUnsupportedMessage = "Unsupported QRVtarnel project state.";
inline constexpr const char* kStateParameterMessage = "Invalid parameter in project state.";
inline constexpr const char* kStateMappingMessage = "Invalid MIDI mapping.";
inline constexpr const char* kStateTrackMessage = "Invalid track state.";
inline constexpr const char* kStateCueMessage = "Invalid cue state.";
inline constexpr const char* kStateStemMessage = "Invalid stem path.";
inline constexpr const char* kStateDrumMessage = "Invalid drum track state.";

struct StateText {
    // One deck A or B as the text holds it. Cue labels are not stored and stay "Loop".
    struct D {
        std::string path;
        std::string source;
        std::array<std::string, 3> stemPaths;  // vocals, drums, instruments
        double tempo = 120.0;
        double gridOffset = 0.0;
        int key = 0;
        bool minor = false;
        std::array<Cue, 4> cues{};
    };

    int version = kStateTextVersion;
    std::array<float, kParamCount> params{};
    std::array<int, 8> midiCc{};
    std::array<D, 2> decks{};
    std::string drumPath;
    std::string drumSource;
    double drumBpm = 120.0;
};

// Reads and checks a whole text; raises a runtime error with one of the messages above when any
// part of it is invalid. Parameters come back clamped to 0..1 and cue scores to 0..1; a text of
// version 1 or 2 has no drum source and its drum level (parameter 70) becomes 0.72.
StateText readStateText(std::string_view text);

// Writes the text of the current version. Raises kStateTooLargeMessage when the text or one of
// its paths would exceed what readStateText accepts, and the reader's own message for anything
// else it would refuse, so that every text written reads back.
std::string writeStateText(const StateText& state);

}  // namespace qrv
