#pragma once
// What the program knows about itself at build time. Nothing here is read from
// disk: changing a value means building again.

#include <string>
#include <string_view>

namespace quelvorant::config {

inline constexpr std::string_view kIdentifier = "com.quelvorant.windows";
inline constexpr std::string_view kProductName = "Quelvorant";
inline constexpr std::string_view kVersion = "0.1.1";

inline constexpr std::string_view kSiteUrl = "https://quelvorant.com";
inline constexpr std::string_view kSupportEmail = "support@quelvorant.com";

// Development builds load the pages from a local page server instead.
inline constexpr int kDevServerPort = 1420;

struct UpdaterConfig {
    std::string_view endpoint;
    // Base64 of the minisign public-key file (its comment line and its key line).
    std::string_view public_key;
    // A release whose signature does not name its version is refused.
    bool require_signed_version = true;
    // The installer shows its progress and asks nothing.
    std::string_view windows_install_mode;
};

const UpdaterConfig& updater_config();

// Sent with every page. The pages reach the program through the web view's own
// message channel, so `connect-src` needs no further origin, and `script-src` names
// only what the host injects into the pages (nothing).
const std::string& content_security_policy();

}  // namespace quelvorant::config
