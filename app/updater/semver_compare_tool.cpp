// Reads pairs of version texts, one pair per line separated by a tab, and prints
// for each: "invalid" when either is not a semantic version, else -1, 0 or 1.
#include <iostream>
#include <string>

#include "app/updater/semver.h"

int main() {
    using namespace quelvorant::updater;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        const auto a = parse_semver(line.substr(0, tab));
        const auto b = parse_semver(tab == std::string::npos ? std::string() : line.substr(tab + 1));
        if (!a || !b) {
            std::cout << "invalid\n";
            continue;
        }
        const auto c = compare(*a, *b);
        std::cout << (c < 0 ? -1 : c > 0 ? 1 : 0) << '\n';
    }
}
