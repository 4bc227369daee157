/*
 * Takes a public key, a signature text and a block reader, and decides whether the bytes read are
 * the ones signed for the wanted version. The texts are split into lines and decoded from base64
 * first, so a wrong format or a foreign key is refused before a single block is read. The file
 * then goes through a running hash, and the two signatures are checked with the same key: one over
 * the hash, one over the first signature joined with the comment. The version is looked up last,
 * in a comment that is by then proven. Each refusal carries a kind and a text, and the first one
 * ends the check.
 */
#include "app/updater/minisign.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace quelvorant::updater {
namespace {

using Kind = MinisignFailure::Kind;

constexpr std::size_t kKeyIdBytes = 8;

// The unexpected value converts to whichever std::expected the caller returns, so the key reader
// and the verifier can share it.
std::unexpected<MinisignFailure> fail(Kind kind, std::string text) {
    return std::unexpected(MinisignFailure{kind, std::move(text)});
}

// Lines without their line break (a carriage return before it included).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text and hold no longer than it does. A final line break
    // adds no empty line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
    // Three bytes for each four characters, plus three for a rest shorter than four: "aGVsbG8="
    // has 8 characters, gets room for 9 bytes and is cut to the 5 decoded.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stopped before the end of the
    // text, so the end is compared too; otherwise characters after valid base64 would go
    // unnoticed.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

std::expected<PublicKey, MinisignFailure> read_public_key(std::string_view text) {
    // Stays empty when the text holds no key line; that decodes to no bytes and fails the length
    // check below.
    std::string_view line;
    for (auto l : lines_of(text)) {
        if (l.empty() || l.starts_with("untrusted comment:")) continue;
        line = l;
        break;
    }
    const auto bytes = base64_bytes(line);
    // 42 bytes in all: the two letters "Ed", 8 of key id and 32 of key. The length is tested
    // first, so the indexing and the copies below stay inside the vector.
    if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
        (*bytes)[1] != 'd')
        return fail(Kind::Malformed, "the update public key is not a minisign public key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.id.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

std::string hex_id(std::span<const unsigned char> id) {
    // minisign shows the id as a little-endian number.
    std::string out;
    // The test lowers i before the body uses it, so the unsigned index runs from the last byte
    // down to 0 without wrapping. Bytes 34 12 come out as "1234".
    for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

bool names_version(std::string_view comment, std::string_view version) {
    // Compared with whole words, so "version:0.2" is not found in "version:0.2.0". Blanks at the
    // end leave an empty last word, which matches nothing because the wanted text has at least its
    // prefix.
    const std::string wanted = fmt::format("version:{}", version);
    std::size_t at = 0;
    while (at < comment.size()) {
        while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
        if (comment.substr(at, end - at) == wanted) return true;
        at = end;
    }
    return false;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    auto bytes = base64_bytes(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::expected<void, MinisignFailure> verify_minisign(std::string_view public_key, std::string_view signature,
                                                     const ReadNext& read, std::string_view version) {
    // A repeated call returns 1, which is no failure; hence the test for a negative value.
    if (sodium_init() < 0) return fail(Kind::Malformed, "the signature library could not start");
    const auto key = read_public_key(public_key);
    if (!key) return std::unexpected(key.error());

    const auto lines = lines_of(signature);
    // The blank after "trusted comment:" is required because exactly that prefix is cut off below.
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return fail(Kind::Malformed, "the signature is not a minisign signature");
    const auto sig = base64_bytes(lines[1]);
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
        return fail(Kind::Malformed, "the signature is not a minisign signature");
    // Only the prehashed form: the legacy one signs the raw file, which would have
    // to be held in memory whole, and current minisign no longer makes it.
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
        return fail(Kind::Malformed, "the signature is of the legacy kind, which is not accepted");
    // The id only tells which key was used. Comparing it here gives a wrong key its own answer
    // instead of a signature mismatch after the whole file was read.
    if (!std::equal(key->id.begin(), key->id.end(), sig->begin() + 2))
        return fail(Kind::WrongKey, fmt::format("the signature was made with key {}, not with the update key {}",
                                                hex_id(std::span(sig->data() + 2, kKeyIdBytes)), hex_id(key->id)));

    const std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
    const auto global = base64_bytes(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return fail(Kind::Malformed, "the signature's global signature is not valid");

    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // One 64 KiB buffer serves every block, so memory use does not grow with the file.
    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        const auto n = read(buffer);
        if (!n) return fail(Kind::Unreadable, n.error());
        if (*n == 0) break;
        crypto_generichash_update(&state, buffer.data(), *n);
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());

    const unsigned char* file_signature = sig->data() + 2 + kKeyIdBytes;
    if (crypto_sign_verify_detached(file_signature, hash.data(), hash.size(), key->key.data()) != 0)
        return fail(Kind::BadSignature, "the signature does not match the file");

    // The global signature covers the 64 bare signature bytes, without the kind letters and key
    // id, followed directly by the comment's text without its prefix. Another order or an added
    // line break would make valid signatures fail.
    std::vector<unsigned char> signed_comment(file_signature, file_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0)
        return fail(Kind::BadSignature, "the trusted comment's signature does not match");

    // Must come after the global signature check: until that holds, anyone could have written the
    // words in the comment.
    if (!names_version(trusted, version))
        return fail(Kind::WrongVersion, fmt::format("the signature does not name version {}", version));
    return {};
}

}  // namespace quelvorant::updater
