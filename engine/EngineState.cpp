#include "engine/Engine.h"

namespace qrv {

std::string Engine::saveState() const { return {}; }

void Engine::restoreState(const std::string&) {}

}  // namespace qrv
