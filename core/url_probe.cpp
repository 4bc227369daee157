// Reads one JSON string per line and writes the address as this program reads it:
// its href as a JSON string, or null when it is refused. For the comparison with
// a browser's reader.
#include <iostream>
#include <string>

#include "core/json.h"
#include "core/url.h"

int main() {
    using namespace quelvorant;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto value = json::parse(line);
        if (!value || !value->is_string()) {
            std::cout << "\"bad input line\"\n";
            continue;
        }
        const auto parsed = url::parse(value->as_string());
        std::cout << (parsed ? json::quote(parsed->href()) : std::string("null")) << "\n";
    }
    return 0;
}
