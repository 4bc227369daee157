#pragma once
// Web addresses read the way a browser reads them (the WHATWG URL parser), for
// the addresses the program hands to other programs: an address is parsed,
// checked by its parts, and only its serialised, percent-encoded form goes on.
//
// Absolute addresses only (there is no base address), UTF-8 throughout; "file:"
// addresses are refused. Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::url {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: a domain in ASCII, "1.2.3.4" or "[::1]"
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    // A hierarchical path as segments, or the whole opaque path ("mailto:" and the like).
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The whole address, as `URL.href` gives it.
    std::string href() const;
};

// Whether host names beyond ASCII can be read here; where the mapping data is
// not built in, such names (and ASCII labels in Punycode) are refused.
bool reads_international_hosts();

// None when a browser would refuse the text.
std::optional<Url> parse(std::string_view input);

}  // namespace quelvorant::url
