// The editor's palette.
#pragma once

#include "app/editor/Canvas.h"

namespace qrv {

inline constexpr Argb kText = 0xffe6f0fa;    // titles, bright captions
inline constexpr Argb kMuted = 0xff8599af;   // captions, hints, idle texts
inline constexpr Argb kCyan = 0xff4ae7e5;    // deck A and general accent
inline constexpr Argb kViolet = 0xffcc7af9;  // deck B, drums, effects and MIDI accent

}  // namespace qrv
