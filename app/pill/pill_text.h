#pragma once
// The pill shows one line: longer notices are cut.

#include <string>
#include <string_view>

namespace quelvorant::pill {

// Messages longer than 90 characters: their first 89, trailing white space
// dropped, then "…".
std::string shorten_pill_message(std::string_view text);

}  // namespace quelvorant::pill
