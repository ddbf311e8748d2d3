#include "engine/Engine.h"

namespace qrv {

void Engine::loadFile(int, const std::string&) {}

void Engine::loadDemo() {}

void Engine::performLoad(int, const std::string&, const std::string&) {}

void Engine::installTrack(int, StereoBuffer, const std::string&, const std::string&) {}

}  // namespace qrv
