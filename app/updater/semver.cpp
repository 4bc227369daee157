/*
 * Turns a version text into numbers and identifier lists, and orders two such results. Parsing is
 * strict and yields nothing at the first breach, so the comparison can rely on what it is given:
 * numeric pre-release identifiers have no leading zeros and can be ranked by length. Build
 * identifiers are checked and kept but play no part in the order.
 */
#include "app/updater/semver.h"

#include <algorithm>

namespace quelvorant::updater {
namespace {

// 2^53 - 1, the end of the range in which a double holds every whole number exactly.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "0" passes and "01" does not. The limit of 16 digits, as many as the maximum has, keeps the
    // sum below from overflowing 64 bits.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > kMaxSafeInteger) return std::nullopt;
    return n;
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty identifier is refused wherever it stands: "", "a..b" and "a.", where the search
        // restarts at the end of the text and finds nothing.
        if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
        // Only pre-release identifiers follow this rule: "01" is refused there but allowed in
        // build data, and "0a" is fine in both.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // Comparing as text handles numbers of any length, but needs the lengths first: "9" comes
        // before "10", though '9' sorts after '1'.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a <=> b;
    }
    // A number ranks below an identifier with letters or hyphens, so "1" comes before "alpha".
    if (an) return std::strong_ordering::less;
    if (bn) return std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.size() > 256) return std::nullopt;
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;

    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The plus is cut off before the hyphen is searched, because build data may hold hyphens:
    // "1.0.0+a-b" has no pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.', start);
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto n = parse_number(core.substr(start, i < 2 ? dot - start : std::string_view::npos));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        start = dot + 1;
    }
    // The flag, not the text, decides: "1.0.0-" has an empty pre-release and must be refused, not
    // taken for "1.0.0".
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return std::nullopt;
        v.prerelease = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return std::nullopt;
        v.build = std::move(*ids);
    }
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
    // With equal numbers, the version without a pre-release is the later one: 1.0.0 comes after
    // 1.0.0-rc.1.
    if (a.prerelease.empty()) return std::strong_ordering::greater;
    if (b.prerelease.empty()) return std::strong_ordering::less;
    const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    }
    // When all shared identifiers are equal the longer list is later: "alpha" comes before
    // "alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quelvorant::updater
