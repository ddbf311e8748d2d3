#include "engine/Engine.h"

namespace qrv {

void Engine::exportTake(const std::string&) {}

}  // namespace qrv
