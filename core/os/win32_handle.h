/*
 * Move-only owners that close what they hold on destruction or when given something new. Moving
 * empties the source, so one raw value is not closed by two owners.
 */
#pragma once
// Owners for the raw Win32 handles the platform layer holds.

#include <windows.h>

#include <utility>

namespace quelvorant::os {

// A kernel object handle; null and INVALID_HANDLE_VALUE both mean "none".
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { reset(); }

    HANDLE get() const { return handle_; }
    // Win32 calls differ in how they report failure: CreateFileW returns INVALID_HANDLE_VALUE,
    // CreateEventW null. Testing both lets either result be stored unchecked and keeps reset from
    // closing it.
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        // The old handle is closed first, so the argument must not be the one already held.
        if (*this) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Registry keys need RegCloseKey rather than CloseHandle, hence a type of their own; only null
// means "none" here.
class unique_hkey {
public:
    unique_hkey() = default;
    explicit unique_hkey(HKEY key) : key_(key) {}
    unique_hkey(unique_hkey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    unique_hkey& operator=(unique_hkey&& other) noexcept {
        // Without this test a self-move would close the key and then keep it.
        if (this != &other) {
            if (key_) RegCloseKey(key_);
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    unique_hkey(const unique_hkey&) = delete;
    unique_hkey& operator=(const unique_hkey&) = delete;
    ~unique_hkey() {
        if (key_) RegCloseKey(key_);
    }

    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }  // for out-parameters; only on an empty owner
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

}  // namespace quelvorant::os
