#pragma once
// Semantic versions as release manifests give them ("1.2.3", "v0.2.0-beta.1+build"):
// parsing and precedence, build metadata ignored when comparing.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::vector<std::string> build;
};

// None when the text is not a semantic version. A leading "v" is accepted;
// numbers above 2^53 - 1 are refused, as JavaScript tools refuse them.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers one by one (numeric below alphanumeric).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace quelvorant::updater
