#pragma once
// How the controller reads a microphone failure.

#include <string>

#include "platform/platform_error.h"

namespace quelvorant::app {

// Windows refused the microphone (privacy settings): a `Failed` whose text,
// in any ASCII case, says access was denied.
bool is_privacy_denial(const platform::PlatformError& error);

// The user's text for a microphone that failed to start or stop.
std::string microphone_error_text(const platform::PlatformError& error);

}  // namespace quelvorant::app
