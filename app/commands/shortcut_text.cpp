/*
 * Words a platform error for the user, telling a refused shortcut apart from a recording that
 * failed for another reason.
 */
#include "app/commands/shortcut_text.h"

#include <fmt/format.h>

namespace quelvorant::commands {

std::string shortcut_error_message(const platform::PlatformError& error) {
    if (error.kind() == platform::PlatformError::Kind::InvalidShortcut)
        return fmt::format("That shortcut won't work: {}.", error.text());
    return fmt::format("No shortcut recorded: {}", error.display());
}

}  // namespace quelvorant::commands
