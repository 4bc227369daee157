#pragma once
// The third-party notices shown under About: Markdown, generated when the program
// is built from the licence files of the libraries it is built with.

#include <string_view>

namespace quelvorant::assets {

std::string_view third_party_notices();

}  // namespace quelvorant::assets
