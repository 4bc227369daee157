#include "app/commands/wire.h"

#include <array>

namespace quelvorant::commands {
namespace {

constexpr std::string_view kPrefix = "invalid command message: ";

}  // namespace

std::expected<Call, WireError> parse_call(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(WireError{std::nullopt, std::string(kPrefix) + value.error()});
    if (!value->is_object())
        return std::unexpected(WireError{std::nullopt, std::string(kPrefix) + json::invalid_type(*value, "a call")});

    const json::Value* fields[3] = {};
    constexpr std::array<std::string_view, 3> kKeys{"id", "cmd", "args"};
    for (const auto& member : value->as_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (member.key != kKeys[i]) continue;
            if (fields[i])
                return std::unexpected(WireError{std::nullopt, std::string(kPrefix) + json::duplicate_field(kKeys[i])});
            fields[i] = &member.value;
        }
    }
    const json::Value* id = fields[0];
    if (!id) return std::unexpected(WireError{std::nullopt, std::string(kPrefix) + json::missing_field("id")});
    if (!id->is_integer() || (id->kind() == json::Value::Kind::Integer && id->as_int() < 0))
        return std::unexpected(
            WireError{std::nullopt, std::string(kPrefix) + json::invalid_type(*id, "a non-negative integer")});

    Call call;
    call.id = id->as_unsigned();
    const auto fail = [&](std::string message) {
        return std::unexpected(WireError{call.id, std::string(kPrefix) + std::move(message)});
    };
    if (!fields[1]) return fail(json::missing_field("cmd"));
    if (!fields[1]->is_string()) return fail(json::invalid_type(*fields[1], "a string"));
    if (!fields[2]) return fail(json::missing_field("args"));
    if (!fields[2]->is_object()) return fail(json::invalid_type(*fields[2], "an object"));
    call.cmd = fields[1]->as_string();
    call.args = fields[2]->as_object();
    return call;
}

std::string encode_ok(std::uint64_t id, std::string_view ok_json) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":" + std::string(ok_json) + "}";
}

std::string encode_err(std::uint64_t id, std::string_view message) {
    return "{\"id\":" + std::to_string(id) + ",\"err\":" + json::quote(message) + "}";
}

std::string encode_event(std::string_view event, std::string_view payload_json) {
    return "{\"event\":" + json::quote(event) + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace quelvorant::commands
