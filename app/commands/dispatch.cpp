#include "app/commands/dispatch.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "app/commands/arguments.h"
#include "app/commands/shortcut_text.h"
#include "core/log.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::commands {
namespace {

constexpr std::string_view kTarget = "quelvorant_app::commands";

using Body = std::function<CommandResult()>;
using Prepared = std::expected<Body, std::string>;

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads the page arguments of one call.
class Args {
public:
    Args(std::string_view command, json::Object& members) : command_(command), members_(members) {}

    std::string_view command() const { return command_; }

    // The key's value when it is an array longer than `length`, moved out of the call.
    std::optional<json::Value> take_array_longer_than(std::string_view key, std::size_t length) const {
        auto found = find(key);
        if (!found || !*found || !(*found)->is_array() || (*found)->as_array().size() <= length) return std::nullopt;
        for (auto& member : members_)
            if (&member.value == *found) return std::move(member.value);
        return std::nullopt;
    }

    // `parse` reads one JSON value into the argument's type or says why it cannot.
    template <class Parse, class T = typename std::invoke_result_t<Parse, const json::Value&>::value_type>
    std::expected<T, std::string> read(std::string_view key, Parse parse) const {
        auto found = find(key);
        if (!found) return std::unexpected(found.error());
        if (!*found)
            return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
        auto value = parse(**found);
        if (!value) return std::unexpected(invalid(key, value.error()));
        return std::move(*value);
    }

    // The same for an argument that may be left out or null.
    template <class Parse, class T = typename std::invoke_result_t<Parse, const json::Value&>::value_type>
    std::expected<std::optional<T>, std::string> read_optional(std::string_view key, Parse parse) const {
        auto found = find(key);
        if (!found) return std::unexpected(found.error());
        if (!*found || (*found)->is_null()) return std::optional<T>();
        auto value = parse(**found);
        if (!value) return std::unexpected(invalid(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

private:
    // The key's value, or null when it is not there.
    std::expected<const json::Value*, std::string> find(std::string_view key) const {
        const json::Value* found = nullptr;
        for (const auto& member : members_) {
            if (member.key != key) continue;
            if (found) return std::unexpected(invalid(key, json::duplicate_field(key)));
            found = &member.value;
        }
        return found;
    }

    std::string invalid(std::string_view key, std::string_view reason) const {
        return invalid_argument(command_, key, reason);
    }

    std::string_view command_;
    json::Object& members_;
};

std::expected<std::string, std::string> read_text(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    return v.as_string();
}

std::expected<bool, std::string> read_bool(const json::Value& v) {
    if (!v.is_bool()) return std::unexpected(json::invalid_type(v, "a boolean"));
    return v.as_bool();
}

std::expected<float, std::string> read_f32(const json::Value& v) {
    if (!v.is_number()) return std::unexpected(json::invalid_type(v, "f32"));
    return v.as_f32();
}

using Prepare = Prepared (*)(const Args&, CommandContext&, const std::string& label);

template <CommandResult (CommandContext::*Method)()>
Prepared no_args(const Args&, CommandContext& c, const std::string&) {
    return Body([&c] { return (c.*Method)(); });
}

// Keys are template arguments so that each row stays a plain function.
template <std::size_t N>
struct Key {
    constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <Key K, auto Method, auto Parse>
Prepared with_arg(const Args& args, CommandContext& c, const std::string&) {
    auto value = args.read(K.view(), Parse);
    if (!value) return std::unexpected(value.error());
    return Body([&c, value = std::move(*value)] { return (c.*Method)(value); });
}

std::string full_text(WordList list) {
    switch (list) {
        case WordList::Dictionary: return dictionary_full_text();
        case WordList::Corrections: return corrections_full_text();
        case WordList::Snippets: return snippets_full_text();
    }
    return {};
}

// A page's list longer than any save may leave and than its file is refused on its
// length alone: reading and merging ten thousand records is nearly all of such a
// save's time, and the save would refuse it whatever they say. Only a file edited
// past the limit by hand takes so long a list; its records are then read here.
template <Key K, auto Method, auto Parse, WordList List>
Prepared save_list(const Args& args, CommandContext& c, const std::string& label) {
    auto list = args.take_array_longer_than(K.view(), kLongestList);
    if (!list) return with_arg<K, Method, Parse>(args, c, label);
    return Body([&c, command = args.command(), list = std::move(*list)]() -> CommandResult {
        if (list.as_array().size() > c.stored_list_length(List)) return std::unexpected(full_text(List));
        auto records = Parse(list);
        if (!records) return std::unexpected(invalid_argument(command, K.view(), records.error()));
        return (c.*Method)(*records);
    });
}

Prepared get_status(const Args&, CommandContext& c, const std::string&) {
    return Body([&c] { return CommandResult(encode_status_reply(c.app_status())); });
}

Prepared cancel_dictation(const Args&, CommandContext& c, const std::string& label) {
    return Body([&c, label] { return c.cancel_dictation(label); });
}

Prepared preview_sound(const Args& args, CommandContext& c, const std::string&) {
    auto set = args.read("set", read_text);
    if (!set) return std::unexpected(set.error());
    auto cue = args.read("cue", parse_cue);
    if (!cue) return std::unexpected(cue.error());
    auto volume = args.read("volume", read_f32);
    if (!volume) return std::unexpected(volume.error());
    return Body([&c, set = std::move(*set), cue = *cue, volume = *volume] {
        return c.preview_sound(set, cue, volume);
    });
}

// `base`, the record the page edited from, came later: an older page sends none.
Prepared save_settings(const Args& args, CommandContext& c, const std::string&) {
    auto settings = args.read("settings", parse_settings_argument);
    if (!settings) return std::unexpected(settings.error());
    auto base = args.read_optional("base", parse_settings_argument);
    if (!base) return std::unexpected(base.error());
    return Body([&c, settings = std::move(*settings), base = std::move(*base)] {
        return c.save_settings(settings, base);
    });
}

Prepared validate_shortcut(const Args& args, CommandContext&, const std::string&) {
    auto text = args.read("text", read_text);
    if (!text) return std::unexpected(text.error());
    return Body([text = std::move(*text)]() -> CommandResult {
        auto canonical = hotkey::normalize_shortcut(text);
        if (!canonical) return std::unexpected(shortcut_error_message(canonical.error()));
        return json::quote(*canonical);
    });
}

struct Command {
    CommandInfo info;
    Prepare prepare;
};

// Pool: bodies that touch files or the registry, list devices, start other programs,
// reach the network or wait for another thread; the workers stay free for the rest.
using C = CommandContext;
constexpr Runs T = Runs::Task;
constexpr Runs P = Runs::Pool;

const std::array<Command, 36> kCommands{{
    {{"get_settings", T}, no_args<&C::get_settings>},
    {{"save_settings", P}, save_settings},
    {{"complete_onboarding", P}, no_args<&C::complete_onboarding>},
    {{"get_dictionary", P}, no_args<&C::get_dictionary>},
    {{"save_dictionary", P}, save_list<"entries", &C::save_dictionary, read_dictionary_argument, WordList::Dictionary>},
    {{"get_corrections", P}, no_args<&C::get_corrections>},
    {{"save_corrections", P},
     save_list<"corrections", &C::save_corrections, read_corrections_argument, WordList::Corrections>},
    {{"get_snippets", P}, no_args<&C::get_snippets>},
    {{"save_snippets", P}, save_list<"snippets", &C::save_snippets, read_snippets_argument, WordList::Snippets>},
    {{"get_status", T}, get_status},
    {{"pill_state", T}, no_args<&C::pill_state>},
    {{"toggle_dictation", T}, no_args<&C::toggle_dictation>},
    {{"cancel_dictation", T}, cancel_dictation},
    {{"finish_dictation", T}, no_args<&C::finish_dictation>},
    {{"pill_clicked", T}, no_args<&C::pill_clicked>},
    {{"copy_last_dictation", P}, no_args<&C::copy_last_dictation>},
    {{"mic_test", T}, with_arg<"on", &C::mic_test, read_bool>},
    {{"list_microphones", P}, no_args<&C::list_microphones>},
    {{"sound_sets", T}, no_args<&C::sound_sets>},
    {{"preview_sound", T}, preview_sound},
    {{"record_shortcut", P}, no_args<&C::record_shortcut>},
    {{"cancel_record_shortcut", T}, no_args<&C::cancel_record_shortcut>},
    {{"finish_record_shortcut_from_page", T},
     with_arg<"outcome", &C::finish_record_shortcut_from_page, parse_page_outcome>},
    {{"validate_shortcut", T}, validate_shortcut},
    {{"open_link", P}, with_arg<"url", &C::open_link, read_text>},
    {{"open_folder", P}, with_arg<"which", &C::open_folder, read_text>},
    {{"app_info", T}, no_args<&C::app_info>},
    {{"third_party_notices", T}, no_args<&C::third_party_notices>},
    {{"list_models", P}, no_args<&C::list_models>},
    {{"download_model", T}, with_arg<"id", &C::download_model, read_text>},
    {{"cancel_download", T}, with_arg<"id", &C::cancel_download, read_text>},
    {{"delete_model", P}, with_arg<"id", &C::delete_model, read_text>},
    {{"select_model", P}, with_arg<"id", &C::select_model, read_text>},
    {{"check_for_updates", P}, no_args<&C::check_for_updates>},
    {{"update_status", T}, no_args<&C::update_status>},
    {{"install_update", P}, no_args<&C::install_update>},
}};

const std::array<CommandInfo, 36>& infos() {
    static const auto table = [] {
        std::array<CommandInfo, 36> out{};
        for (std::size_t i = 0; i < kCommands.size(); ++i) out[i] = kCommands[i].info;
        return out;
    }();
    return table;
}

const Command* find_command(std::string_view name) {
    // Names are 8 to 32 bytes: anything else cannot match.
    if (name.size() < 8 || name.size() > 32) return nullptr;
    for (const auto& command : kCommands)
        if (command.info.name == name) return &command;
    return nullptr;
}

void run_call(Runtime& runtime, CommandContext& context, const Command& command, Invocation invocation) {
    std::optional<CommandResult> answer;
    Body pool_body;
    // A body that throws still answers: the page's call would otherwise wait for ever.
    const auto failed = Runtime::catch_panic([&] {
        const Args args(command.info.name, invocation.call.args);
        auto body = command.prepare(args, context, invocation.label);
        if (!body) {
            answer = std::unexpected(std::move(body.error()));
        } else if (command.info.runs == Runs::Task) {
            answer = (*body)();
        } else {
            pool_body = std::move(*body);
        }
    });
    if (failed) answer = std::unexpected(failed->display());
    if (answer) {
        invocation.reply(std::move(*answer));
        return;
    }
    runtime.spawn_blocking<CommandResult>(std::move(pool_body),
                                          [reply = std::move(invocation.reply)](auto result) {
                                              if (result) {
                                                  reply(std::move(*result));
                                              } else {
                                                  reply(std::unexpected(result.error().display()));
                                              }
                                          });
}

// A page may send text of any length; the log quotes only its start.
std::string capped_for_log(std::string_view text) {
    constexpr std::size_t kMaxQuoted = 200;
    if (text.size() <= kMaxQuoted) return std::string(text);
    std::size_t cut = kMaxQuoted;
    // Back to the start of a UTF-8 sequence, so the line stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

// The calls that read or write one word list run one at a time, in the order they
// came: a save a page sent before it was loaded again ends before the new page's
// read of that list, and before its saves, so it never undoes them.
std::optional<std::string_view> list_of(std::string_view command) {
    static constexpr std::pair<std::string_view, std::string_view> kListCalls[] = {
        {"get_dictionary", "dictionary"},   {"save_dictionary", "dictionary"}, {"get_corrections", "corrections"},
        {"save_corrections", "corrections"}, {"get_snippets", "snippets"},      {"save_snippets", "snippets"},
    };
    for (const auto& [name, list] : kListCalls)
        if (name == command) return list;
    return std::nullopt;
}

}  // namespace

std::span<const CommandInfo> command_table() { return infos(); }

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(Runtime& runtime, CommandContext& context, Invocation& invocation) {
    const Command* command = find_command(invocation.call.cmd);
    if (!command) return false;
    if (auto list = list_of(command->info.name)) {
        runtime.spawn_in_line(std::string(*list), [&runtime, &context, command, invocation = std::move(invocation)](
                                         std::function<void()> done) mutable {
            invocation.reply = [reply = std::move(invocation.reply), done = std::move(done)](CommandResult result) {
                reply(std::move(result));
                done();
            };
            run_call(runtime, context, *command, std::move(invocation));
        });
        return true;
    }
    runtime.spawn([&runtime, &context, command, invocation = std::move(invocation)]() mutable {
        run_call(runtime, context, *command, std::move(invocation));
    });
    return true;
}

void handle_page_message(Runtime& runtime, CommandContext& context, std::string_view label, std::string_view text,
                         PostToPage post) {
    auto call = parse_call(text);
    if (!call) {
        if (!call.error().id) {
            log::warn(kTarget, "dropped a message from the {} page: {}", label, capped_for_log(call.error().message));
            return;
        }
        const auto& error = call.error();
        const auto commands = command_table();
        const bool known = !error.cmd || std::any_of(commands.begin(), commands.end(), [&](const CommandInfo& info) {
            return info.name == *error.cmd;
        });
        post(std::string(label), encode_err(*error.id, known ? error.message : command_not_found(*error.cmd)));
        return;
    }
    const std::uint64_t id = call->id;
    Invocation invocation{std::string(label), std::move(*call), {}};
    invocation.reply = [post, label = invocation.label, id](CommandResult result) {
        post(label, result ? encode_ok(id, *result) : encode_err(id, result.error()));
    };
    if (!dispatch_command(runtime, context, invocation))
        post(invocation.label, encode_err(id, command_not_found(invocation.call.cmd)));
}

void connect_commands(shell::Shell& shell, Runtime& runtime, CommandContext& context) {
    shell.on_page_message([&shell, &runtime, &context](std::string_view label, std::string_view json) {
        handle_page_message(runtime, context, label, json, [&shell](const std::string& window, std::string message) {
            // A window that has gone away drops the reply; its page cannot wait for it any more.
            shell.post_to_page(window, message);
        });
    });
}

}  // namespace quelvorant::commands
