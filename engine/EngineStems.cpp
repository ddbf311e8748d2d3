#include "engine/Engine.h"

namespace qrv {

void Engine::separateStems(int) {}

}  // namespace qrv
