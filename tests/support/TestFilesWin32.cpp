// The Windows form of the test file helpers: no fork, so a hanging action is run on a thread
// that is abandoned when it overruns.
#include "tests/support/TestFiles.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace qrv::test {

std::string errorMessageWithin(int seconds, const std::function<void()>& action) {
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> message = result->get_future();
    std::thread([result, action] { result->set_value(errorMessage(action)); }).detach();
    if (message.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return "(timed out)";
    return message.get();
}

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("qrv-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) +
                    "-" + std::to_string(counter.fetch_add(1)));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("Could not create a temporary folder.");
}

TempFolder::~TempFolder() {
    // A child that worked in the folder may hold it for a moment after it has ended.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (!std::filesystem::exists(path_, error)) return;
        ::Sleep(10);
    }
}

}  // namespace qrv::test
