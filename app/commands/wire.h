#pragma once
// The messages between a page and the program, as JSON texts on the web view's
// message channel: a call {id, cmd, args} comes in; a reply {id, ok}, an error
// {id, err} or an event {event, payload} goes out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quelvorant::commands {

struct Call {
    std::uint64_t id = 0;
    std::string cmd;
    json::Object args;  // members in the page's order, repeated keys included
};

// Why a message is not a call, and the id to answer it under when one could be read.
struct WireError {
    std::optional<std::uint64_t> id;
    std::string message;
    // The command's name, when a call that does not read as a whole still names one:
    // the dispatcher answers an unknown name as such.
    std::optional<std::string> cmd;
};

std::expected<Call, WireError> parse_call(std::string_view text);

// `ok_json` is a JSON text already ("null" for none).
std::string encode_ok(std::uint64_t id, std::string_view ok_json);
std::string encode_err(std::uint64_t id, std::string_view message);
std::string encode_event(std::string_view event, std::string_view payload_json);

}  // namespace quelvorant::commands
