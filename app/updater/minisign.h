#pragma once
// Verifies a file against a minisign signature, all of it: the key id, the
// signature over the file's BLAKE2b-512 hash, the global signature over the
// signature and its trusted comment, and the version the trusted comment names.

#include <cstddef>
#include <expected>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::updater {

// Fills the buffer with the file's next bytes; 0 at the end; an error text when
// the file cannot be read.
using ReadNext = std::function<std::expected<std::size_t, std::string>(std::span<unsigned char>)>;

struct MinisignFailure {
    enum class Kind : std::uint8_t { Malformed, WrongKey, BadSignature, WrongVersion, Unreadable };
    Kind kind;
    std::string text;
};

// `public_key`: the public-key file ("untrusted comment:" line and key line) or its
// key line alone. `signature`: the signature file's text. `version`: the version
// the trusted comment must name ("version:{}" among its blank-separated words).
std::expected<void, MinisignFailure> verify_minisign(std::string_view public_key, std::string_view signature,
                                                     const ReadNext& read, std::string_view version);

// Base64 (standard alphabet, with padding) to text; none when it is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quelvorant::updater
