#include "app/assets/config.h"

#include <array>

namespace quelvorant::config {
namespace {

// Inline scripts that the host writes into the pages, as "'sha256-...'" sources.
// It writes none, so the pages run only their own files.
constexpr std::array<std::string_view, 0> kInjectedScriptHashes{};

std::string build_policy() {
    std::string script_src = "script-src 'self'";
    for (std::string_view hash : kInjectedScriptHashes) {
        script_src += ' ';
        script_src += hash;
    }
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'";
}

}  // namespace

const UpdaterConfig& updater_config() {
    static const UpdaterConfig config{
        .endpoint = "https://quelvorant-releases.s3.amazonaws.com/windows/latest.json",
        .public_key = QV_UPDATE_PUBLIC_KEY,
        .require_signed_version = true,
        .windows_install_mode = "passive",
    };
    return config;
}

const std::string& content_security_policy() {
    static const std::string policy = build_policy();
    return policy;
}

}  // namespace quelvorant::config
