#include "engine/Engine.h"

namespace qrv {

void Engine::setDrumBpm(double) {}

void Engine::randomize(int) {}

void Engine::moveCue(int, int, double, bool) {}

void Engine::setSourceGrid(int, double, double, int, bool) {}

}  // namespace qrv
