/*
 * Turns requests to open a link or a folder into calls of the services' default-program handler,
 * and builds the about replies. A link goes through two checks, first the raw text against a short
 * list and then the parsed address against the site, and the handler gets the serialised form
 * rather than the caller's text. A folder is chosen by keyword, so a caller cannot pass a path.
 * Commands with nothing to report answer with the JSON text "null".
 */
#include "app/commands/link_commands.h"

#include <system_error>

#include <fmt/format.h>

#include "app/assets/config.h"
#include "app/assets/notices.h"
#include "core/json.h"
#include "core/os/text.h"
#include "core/url.h"

namespace quelvorant::commands {
namespace {

constexpr std::string_view kMicrophoneSettings = "ms-settings:privacy-microphone";

bool listed(std::string_view url, std::string_view site_url, std::string_view mail) {
    if (url == site_url || url == mail || url == kMicrophoneSettings) return true;
    return url.starts_with(site_url) && url.substr(site_url.size()).starts_with('/');
}

}  // namespace

std::optional<std::string> own_link(std::string_view url, std::string_view site_url, std::string_view support_email) {
    const std::string mail = fmt::format("mailto:{}", support_email);
    if (!listed(url, site_url, mail)) return std::nullopt;
    const auto parsed = url::parse(url);
    if (!parsed) return std::nullopt;
    const std::string href = parsed->href();
    if (url == mail || url == kMicrophoneSettings) {
        // These two have no host to compare, so serialising must give back exactly the listed
        // text.
        if (href != url) return std::nullopt;
        return href;
    }
    const auto site = url::parse(site_url);
    // The text match says nothing of how the parser reads the address, so its parts are compared
    // with the parsed site as well.
    if (!site || parsed->scheme != site->scheme || parsed->host != site->host || parsed->port != site->port ||
        !parsed->username.empty() || !parsed->password.empty())
        return std::nullopt;
    return href;
}

CommandResult open_link(const CommandServices& services, const std::string& url) {
    const auto target = own_link(url, config::kSiteUrl, config::kSupportEmail);
    if (!target) return std::unexpected(std::string("not a Quelvorant link"));
    if (auto opened = services.open_with_default(*target); !opened) return std::unexpected(opened.error());
    return std::string("null");
}

CommandResult open_folder(const CommandServices& services, const std::string& which) {
    // A local copy that must outlive `folder`, which points into it.
    const Folders folders = services.folders();
    const std::filesystem::path* folder = nullptr;
    if (which == "models") {
        folder = &folders.models;
    } else if (which == "logs") {
        folder = &folders.logs;
    } else if (which == "data") {
        folder = &folders.data;
    } else {
        // Names are matched case-sensitively, and an unknown one returns before any folder is
        // created.
        return std::unexpected(fmt::format("unknown folder {}", which));
    }
    // The file manager shows the error if this failed.
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    if (auto opened = services.open_with_default(os::display_path(*folder)); !opened)
        return std::unexpected(opened.error());
    return std::string("null");
}

CommandResult app_info(const CommandServices& services) {
    const Folders folders = services.folders();
    AppInfo info;
    info.version = std::string(config::kVersion);
    info.os = "windows";
    info.arch = "x86_64";
    info.data_dir = folders.data;
    info.models_dir = folders.models;
    info.logs_dir = folders.logs;
#ifdef NDEBUG
    info.debug_build = false;
#else
    info.debug_build = true;
#endif
    return encode_app_info_reply(info);
}

CommandResult third_party_notices() { return json::quote(assets::third_party_notices()); }

}  // namespace quelvorant::commands
