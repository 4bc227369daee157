#pragma once
// The commands that reach outside the program in a controlled way: open one of
// the program's own addresses or folders with its default program, describe the
// program, and give the third-party notices.

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/context.h"
#include "app/commands/services.h"

namespace quelvorant::commands {

// The address to hand to the default handler when `url` is one of the program's
// own: the site or a page under it, the support mail address, or Windows'
// microphone privacy page. The text must match the list byte for byte and then
// read, as a browser reads it, as the same scheme and host as the site (or as
// exactly the mail or settings address); what comes back is the serialised,
// percent-encoded form. None for anything else.
std::optional<std::string> own_link(std::string_view url, std::string_view site_url, std::string_view support_email);

CommandResult open_link(const CommandServices& services, const std::string& url);
CommandResult open_folder(const CommandServices& services, const std::string& which);
CommandResult app_info(const CommandServices& services);
CommandResult third_party_notices();

}  // namespace quelvorant::commands
