/*
 * Reads a registry string in two stages, a size query and then a read into a buffer of that size,
 * repeats the read when the value has grown meanwhile, and hands the text back as UTF-8.
 */
#include "platform/audio/windows/registry.h"

#include <vector>

#include "core/os/text.h"

namespace quelvorant::audio {

std::expected<std::string, std::error_code> read_registry_string(HKEY root, std::string_view subkey,
                                                                  std::string_view value_name) {
    const std::wstring key = os::widen(subkey);
    const std::wstring name = os::widen(value_name);
    // RRF_NOEXPAND as well: the same result on Windows, and Wine refuses the
    // combination of both string types without it.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    constexpr int kReads = 8;

    DWORD size = 0;
    LSTATUS status = RegGetValueW(root, key.c_str(), name.c_str(), kFlags, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return std::unexpected(std::error_code(status, std::system_category()));
    std::vector<wchar_t> buffer;
    for (int read = 2; read <= kReads; ++read) {  // the size query was the first
        // The size is in bytes and the buffer in wide units, with one to spare: 10 bytes give 6
        // units, so 12 bytes are offered to the call.
        buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status = RegGetValueW(root, key.c_str(), name.c_str(), kFlags, nullptr, buffer.data(), &got);
        if (status == ERROR_MORE_DATA) {
            size = got;  // the value grew in between
            continue;
        }
        if (status != ERROR_SUCCESS) return std::unexpected(std::error_code(status, std::system_category()));
        std::size_t length = 0;
        // On success got holds the bytes written, which bounds the scan for the first NUL.
        const std::size_t units = got / sizeof(wchar_t);
        while (length < units && buffer[length] != L'\0') ++length;
        return os::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
    }
    // Reached only when seven reads in a row found the buffer too small.
    return std::unexpected(std::error_code(ERROR_MORE_DATA, std::system_category()));
}

}  // namespace quelvorant::audio
