// A Windows handle that closes itself when it goes out of scope; only Windows builds use it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qrv {

class WindowsHandle {
public:
    WindowsHandle() = default;
    // INVALID_HANDLE_VALUE, as file functions return on failure, is held as no handle.
    explicit WindowsHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    WindowsHandle(WindowsHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    WindowsHandle& operator=(WindowsHandle&&) = delete;
    ~WindowsHandle() { close(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle) {
        close();
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }
    void close() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace qrv
