/*
 * Parses an absolute web address into its parts and writes it back in one normal form. Parsing
 * runs left to right over a cleaned copy of the text with a shared position: scheme, authority
 * (user, host, port), path, query, fragment. Whether the scheme is special, meaning in the port
 * table or "file", decides how slashes, hosts, empty paths and quotes in the query are treated.
 * Parts are stored already percent-encoded, so writing the address out is plain joining. A refusal
 * at any step is an empty optional and gives up the whole address.
 */
#include "core/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace quelvorant::url {
namespace {

// Doubles as the list of special schemes; "file" has no port and is added by `is_special_scheme`.
// A scheme added here also changes how its slashes, host and path are parsed.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kDefaultPorts{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

bool is_special_scheme(std::string_view scheme) {
    return scheme == "file" || std::any_of(kDefaultPorts.begin(), kDefaultPorts.end(),
                                           [&](const auto& entry) { return entry.first == scheme; });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : kDefaultPorts)
        if (name == scheme) return port;
    return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// The percent-encode sets; every byte above 0x7E (all of non-ASCII) and every C0
// control is in each of them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets grow from C0 through Query and Path to Userinfo, each test building on the one before;
// Fragment stands apart, with '`' but without '#'. '%' is in none of them, so an escape already in
// the text, such as "%20", passes unchanged and is not encoded twice.
bool in_set(unsigned char b, Set set) {
    if (b < 0x20 || b > 0x7E) return true;
    if (set == Set::C0) return false;
    if (set == Set::Fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    if (set == Set::Query) return query;
    if (set == Set::SpecialQuery) return query || b == '\'';
    const bool path = query || b == '?' || b == '`' || b == '{' || b == '}';
    if (set == Set::Path) return path;
    return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
}

void append_encoded(std::string& out, std::string_view bytes, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (in_set(b, set)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it stays as it is. Decoding is one pass: "%2541"
        // gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF can still fit the bit pattern: E0 80
        // 80 decodes to 0 and ED A0 80 to U+D800. Two-byte forms need no check, as the lowest lead
        // byte, C2, already gives at least 0x80.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool forbidden_host(unsigned char b) {
    switch (b) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Stricter than `forbidden_host` because it is applied after decoding and mapping: a '%' still
// there, as from "%2541", is refused instead of being decoded a second time.
bool forbidden_domain(unsigned char b) { return forbidden_host(b) || b <= 0x1F || b == '%' || b == 0x7F; }

// ---- IPv4 ------------------------------------------------------------------------------

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // "0x" or "0X" starts a hex number and another leading 0 an octal one, so "010" is 8 and "08"
    // is refused. A lone "0" stays decimal, and a bare "0x" counts as 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    // The clamp in the loop keeps the value at 2^40 or less, so the next multiplication, by at
    // most 16, cannot wrap 64 bits back into the valid range.
    std::uint64_t value = 0;
    for (const char c : part) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Anything this large fails the range check below anyway.
        value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit), 1ULL << 40);
    }
    return value;
}

// Empty parts are kept, and even empty text gives one part, which lets the callers use `back()`
// directly: "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored and the last
// label alone counts, so "a.1" goes to `parse_ipv4` and is refused there instead of passing as a
// name.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills the bytes that the earlier ones leave: with two parts it has three, so
    // the limit is 1 << 24. "0x7f.1" gives 127 and 1, and 127 << 24 plus 1 is 127.0.0.1.
    if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// ---- IPv6 ------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // Index of the first piece after "::"; `piece` is the slot the next value goes to.
    std::optional<int> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // Leading zeros are refused here, unlike in `ipv4_number`: "01" fails,
                        // though "0" alone is fine.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after the gap to the end, last one first, leaving zeros in the
        // gap. For "::1", `compress` is 1 and `piece` 2, so one swap exchanges index 1 with index
        // 7. Without a gap, exactly eight pieces are required.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_length = 1;
    // Starting `best_length` at 1 skips single zeros, and the strict comparison keeps the earlier
    // of two equal runs. In 0:0:1:0:0:0:2:0 the runs are 2, 3 and 1 long, so `best` is 3.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_length) best = i, best_length = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The piece before the run has already written one ':', so one more completes "::"; at
            // index 0 there is none before it.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string hex;
        for (unsigned v = address[static_cast<std::size_t>(i)]; hex.empty() || v; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += hex;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- Hosts -----------------------------------------------------------------------------

// ICU's mapping for international names; none where its data is not built in.
const UIDNA* uts46() {
    // Opened once, at the first call, and shared from then on; a failed open is remembered as null
    // and not tried again. Non-transitional processing keeps letters such as 'ß' in Punycode
    // instead of turning them into "ss".
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const auto options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
        UIDNA* opened = uidna_openUTS46(options, &status);
        if (U_FAILURE(status)) opened = nullptr;
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(opened, &uidna_close);
    }();
    return idna.get();
}

// Without the mapping data an ASCII name is only lower-cased, which is all the
// mapping does to ASCII; a name it cannot check (non-ASCII, or a label in
// Punycode) is refused rather than guessed.
std::optional<std::string> ascii_domain(const std::string& domain) {
    std::string out;
    for (const char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        out += lower(c);
    }
    // Checked after lower-casing, so that "XN--" is caught as well.
    for (const auto label : split_dots(out))
        if (label.starts_with("xn--")) return std::nullopt;
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const UIDNA* idna = uts46();
    if (!idna) return ascii_domain(domain);
    UErrorCode status = U_ZERO_ERROR;
    // A result longer than this buffer sets a failing status, and the name is refused. Faults in
    // the name itself come back in `info.errors` and not in `status`, so both are tested.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Browsers check neither hyphens nor DNS lengths.
    const std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                  UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (info.errors & ~ignored) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // Characters that the mapping drops, such as a soft hyphen, can leave nothing, and the
    // empty-label error is ignored above.
    if (out.empty()) return std::nullopt;
    return out;
}

// Takes the host without its port. Brackets hold an IPv6 address; without a special scheme other
// text is kept as an opaque host, with controls and non-ASCII encoded and '%' left alone; with one
// it is a domain or an IPv4 address.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (const char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        append_encoded(out, input, Set::C0);
        return out;
    }
    // The order matters: decoding can produce bytes that are not UTF-8 ("%ff") or new delimiters
    // ("%2F"), and mapping can turn full-width characters into ASCII ones. So UTF-8 is checked
    // between the two, and forbidden characters and numbers after both.
    const std::string domain = percent_decode(input);
    if (!valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (const char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Dots may be percent-encoded with either letter case. Path encoding leaves '.' and '%' alone, so
// `parse_path` can test the encoded segment directly.
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string lowered(s);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

}  // namespace

bool reads_international_hosts() { return uts46() != nullptr; }

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    }
    if (opaque_path) {
        out += *opaque_path;
    } else {
        // Without a host, a path that starts with an empty segment would be written as "//" and
        // read back as an authority. The path {"", "p"} of scheme x is therefore written
        // "x:/.//p", and `parse` drops the "." again.
        if (!host && path.size() > 1 && path.front().empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw) {
    if (!valid_utf8(raw)) return std::nullopt;
    // Leading and trailing controls and spaces go, and tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (const char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    std::size_t p = 0;
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' ||
                                input[p] == '.'))
        url.scheme += lower(input[p++]);
    // With no base address, text without a scheme is refused. A host with a port gets past this
    // test, though: "localhost:80" is read as scheme "localhost" with the opaque path "80".
    if (p == input.size() || input[p] != ':') return std::nullopt;
    ++p;
    if (url.scheme == "file") return std::nullopt;
    const bool special = url.special();
    const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    // A view into `input`, which must not change from here on.
    const std::string_view rest(input);

    bool authority = false;
    // Special schemes take any number of slashes or backslashes here, even none, so "https:h"
    // names the host h. Other schemes need exactly "//" to start an authority.
    if (special) {
        while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
        authority = true;
    } else if (rest.substr(p).starts_with("//")) {
        p += 2;
        authority = true;
    }

    if (authority) {
        // The end of the authority is found before '@' is looked for, so an '@' in the path is not
        // taken for the end of user data: in "h\@b" under a special scheme the backslash ends the
        // host h.
        std::size_t end = p;
        while (end < input.size() && !is_slash(input[end]) && input[end] != '?' && input[end] != '#') ++end;
        std::string_view section = rest.substr(p, end - p);
        p = end;
        // The last '@' ends the user data and the first ':' in it starts the password, so
        // "a@b:c:d@h" gives user "a%40b" and password "c%3Ad".
        if (const auto at = section.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = section.substr(0, at);
            if (at + 1 == section.size()) return std::nullopt;
            section.remove_prefix(at + 1);
            const auto colon = userinfo.find(':');
            append_encoded(url.username, userinfo.substr(0, colon), Set::Userinfo);
            if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), Set::Userinfo);
        }
        // The port starts at the first ':' outside brackets.
        std::size_t colon = std::string_view::npos;
        bool bracket = false;
        for (std::size_t i = 0; i < section.size(); ++i) {
            if (section[i] == '[') bracket = true;
            if (section[i] == ']') bracket = false;
            if (section[i] == ':' && !bracket) {
                colon = i;
                break;
            }
        }
        const std::string_view host_text = section.substr(0, colon);
        if (host_text.empty()) {
            if (special) return std::nullopt;
            if (colon != std::string_view::npos) return std::nullopt;
            if (!url.username.empty() || !url.password.empty()) return std::nullopt;
            url.host = "";
        } else {
            url.host = parse_host(host_text, special);
            if (!url.host) return std::nullopt;
        }
        if (colon != std::string_view::npos) {
            const std::string_view digits = section.substr(colon + 1);
            if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
            if (!digits.empty()) {
                std::uint32_t port = 0;
                for (const char d : digits) {
                    port = port * 10 + static_cast<std::uint32_t>(d - '0');
                    if (port > 65535) return std::nullopt;
                }
                // A default port is dropped, so 443 under https leaves `port` empty. For a scheme
                // outside the table `default_port` gives none, which differs from any number, and
                // the port is kept.
                if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            }
        }
    }

    const auto parse_path = [&] {
        // A hierarchical path: segments to the query or the fragment.
        std::string buffer;
        while (true) {
            const bool eof = p >= input.size();
            const char c = eof ? '\0' : input[p];
            if (eof || is_slash(c) || c == '?' || c == '#') {
                const bool slash = !eof && is_slash(c);
                if (double_dot(buffer)) {
                    if (!url.path.empty()) url.path.pop_back();
                    // A dot segment at the end still stands for a directory, so an empty segment
                    // keeps the trailing slash: "/a/.." becomes "/" and "/a/." becomes "/a/".
                    if (!slash) url.path.emplace_back();
                } else if (single_dot(buffer)) {
                    if (!slash) url.path.emplace_back();
                } else {
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (!slash) break;
                ++p;
                continue;
            }
            append_encoded(buffer, rest.substr(p, 1), Set::Path);
            ++p;
        }
    };

    if (special) {
        // `parse_path` runs even at the end of the text and then pushes one empty segment, which
        // gives an address without a path its "/".
        if (p < input.size() && is_slash(input[p])) ++p;
        parse_path();
    } else if (authority) {
        if (p < input.size() && input[p] == '/') {
            ++p;
            parse_path();
        } else if (p < input.size() && input[p] != '?' && input[p] != '#') {
            parse_path();
        }
    } else if (p < input.size() && input[p] == '/') {
        ++p;
        parse_path();
    } else {
        std::string opaque;
        std::size_t end = p;
        while (end < input.size() && input[end] != '?' && input[end] != '#') ++end;
        std::string_view text = rest.substr(p, end - p);
        // A space right before the query or fragment would be lost on the next read.
        std::size_t trailing = 0;
        // At the end of the text no space can be left, since `raw` was stripped before.
        if (end < input.size()) {
            while (trailing < text.size() && text[text.size() - 1 - trailing] == ' ') ++trailing;
        }
        append_encoded(opaque, text.substr(0, text.size() - trailing), Set::C0);
        for (std::size_t i = 0; i < trailing; ++i) opaque += "%20";
        url.opaque_path = std::move(opaque);
        p = end;
    }

    if (p < input.size() && input[p] == '?') {
        // A '#' ends the query; without one, `find` gives npos and the minimum is the end of the
        // text. An empty query is stored as "" and not as none, so `href` still writes its '?'.
        const auto end = std::min(input.find('#', p), input.size());
        std::string query;
        append_encoded(query, rest.substr(p + 1, end - p - 1), special ? Set::SpecialQuery : Set::Query);
        url.query = std::move(query);
        p = end;
    }
    if (p < input.size() && input[p] == '#') {
        std::string fragment;
        append_encoded(fragment, rest.substr(p + 1), Set::Fragment);
        url.fragment = std::move(fragment);
    }
    return url;
}

}  // namespace quelvorant::url
