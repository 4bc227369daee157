// No default handler is asked outside Windows.
#include <expected>
#include <string>

namespace quelvorant::commands {

std::expected<void, std::string> open_with_default_handler(const std::string&) {
    return std::unexpected(std::string("Opening addresses and folders needs Windows."));
}

}  // namespace quelvorant::commands
