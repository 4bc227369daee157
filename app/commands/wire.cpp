/*
 * Turns the text of a call into a Call, or into a WireError that says why not, and builds the
 * reply and event texts. parse_call first reads the message as one JSON value. When that fails,
 * unreadable_call cuts the raw text into members and reads the pieces one at a time, so that an
 * intact id still reaches the caller. The encoders quote plain strings and insert texts that are
 * JSON already as they stand.
 */
#include "app/commands/wire.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>


namespace quelvorant::commands {
namespace {

constexpr std::string_view kPrefix = "invalid command message: ";

std::size_t skip_blanks(std::string_view text, std::size_t p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
    return p;
}

// Where the JSON value that starts at `p` ends, judged by its brackets and strings
// only; nothing inside is checked.
std::optional<std::size_t> value_end(std::string_view text, std::size_t p) {
    // Brackets are counted, not matched by kind, so this needs no recursion and copes with a
    // nesting depth the reader refuses.
    std::size_t depth = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string. That skip can carry p past the end of the text, hence the >= below.
            for (++p; p < text.size() && text[p] != '"'; ++p)
                if (text[p] == '\\') ++p;
            if (p >= text.size()) return std::nullopt;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // This bracket closes the enclosing container, so the value ends before it: from the 7
            // at position 6 of {"id":7} the result is 7.
            if (depth == 0) return p;
            if (--depth == 0) return p + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return p;
        }
        if (depth == 0 && c == '"') return p + 1;
    }
    // A bare number or word may run to the end of the text; a bracket still open there means the
    // value is cut off.
    return depth == 0 ? std::optional<std::size_t>(p) : std::nullopt;
}

// The key is decoded, but the value is a view into the scanned text, which must outlive the
// member.
struct RawMember {
    std::string key;
    std::string_view value;
};

// The members of the object `text`, each value as its unread text.
std::optional<std::vector<RawMember>> raw_members(std::string_view text) {
    std::size_t p = skip_blanks(text, 0);
    if (p >= text.size() || text[p] != '{') return std::nullopt;
    std::vector<RawMember> members;
    p = skip_blanks(text, p + 1);
    if (p < text.size() && text[p] == '}') return members;
    while (true) {
        const auto key_end = value_end(text, p);
        if (!key_end) return std::nullopt;
        auto key = json::parse(text.substr(p, *key_end - p));
        if (!key || !key->is_string()) return std::nullopt;
        p = skip_blanks(text, *key_end);
        if (p >= text.size() || text[p] != ':') return std::nullopt;
        p = skip_blanks(text, p + 1);
        const auto end = value_end(text, p);
        // An empty value, as in {"id":}, is refused.
        if (!end || *end == p) return std::nullopt;
        members.push_back({key->as_string(), text.substr(p, *end - p)});
        p = skip_blanks(text, *end);
        if (p < text.size() && text[p] == ',') {
            p = skip_blanks(text, p + 1);
            continue;
        }
        if (p < text.size() && text[p] == '}') return members;
        return std::nullopt;
    }
}

// A call whose JSON does not read as a whole (nesting too deep, a broken string in
// an argument) is still answered when its id can be read: with the argument error
// naming the key whose value does not read, or with the reader's message.
WireError unreadable_call(std::string_view text, std::string reader_message) {
    // Starts without an id; each early return below hands back what has been gathered so far.
    WireError error{std::nullopt, std::string(kPrefix) + reader_message};
    const auto members = raw_members(text);
    if (!members) return error;
    std::optional<std::string> cmd;
    std::optional<std::string_view> args;
    for (const auto& member : *members) {
        if (member.key == "id") {
            auto id = json::parse(member.value);
            if (!id || !id->is_integer() || (id->kind() == json::Value::Kind::Integer && id->as_int() < 0))
                return error;
            error.id = id->as_unsigned();
        } else if (member.key == "cmd") {
            auto name = json::parse(member.value);
            if (name && name->is_string()) cmd = name->as_string();
        } else if (member.key == "args") {
            args = member.value;
        }
    }
    // The error names the command only when id, cmd and args were all found.
    if (!error.id || !cmd || !args) return error;
    error.cmd = *cmd;
    const auto arguments = raw_members(*args);
    if (!arguments) return error;
    // The first argument that fails is the one named: {"a":1,"b":tru} reports b.
    for (const auto& argument : *arguments) {
        auto value = json::parse(argument.value);
        if (!value)
            return WireError{error.id,
                             fmt::format("invalid args `{}` for command `{}`: {}", argument.key, *cmd, value.error()),
                             *cmd};
    }
    return error;
}

}  // namespace

// Repeated keys are refused first, then id is checked before cmd and args so that their errors can
// carry it. Keys other than these three are ignored.
std::expected<Call, WireError> parse_call(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(unreadable_call(text, value.error()));
    if (!value->is_object())
        return std::unexpected(WireError{std::nullopt, std::string(kPrefix) + json::invalid_type(*value, "a call")});

    // Pointers into value, in the order of kKeys; null marks a key not seen yet, which is how a
    // repeat is noticed.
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
    // Errors made here carry the id, so call.id must be set before the first use.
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

// encode_ok(7, "null") gives {"id":7,"ok":null}; a text that is not JSON would spoil the whole
// reply.
std::string encode_ok(std::uint64_t id, std::string_view ok_json) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":" + std::string(ok_json) + "}";
}

// The message is plain text, so unlike ok_json it has to be quoted.
std::string encode_err(std::uint64_t id, std::string_view message) {
    return "{\"id\":" + std::to_string(id) + ",\"err\":" + json::quote(message) + "}";
}

std::string encode_event(std::string_view event, std::string_view payload_json) {
    return "{\"event\":" + json::quote(event) + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace quelvorant::commands
