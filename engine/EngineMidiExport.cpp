#include "engine/Engine.h"

namespace qrv {

void Engine::exportMidi(MidiCategory, const std::string&, int) {}

}  // namespace qrv
