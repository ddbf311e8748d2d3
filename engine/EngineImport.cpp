#include "engine/Engine.h"

namespace qrv {

void Engine::importYouTube(int, const std::string&) {}

}  // namespace qrv
