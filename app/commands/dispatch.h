#pragma once
// The command handler: every call from a page is matched by its exact name against
// the program's 36 commands and answered in a task of its own on the run time.
// Page arguments are read strictly by key before any body runs; other keys are
// ignored, a key given twice is an error.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/context.h"
#include "app/commands/runtime.h"
#include "app/commands/wire.h"
#include "app/shell/shell.h"

namespace quelvorant::commands {

// Where a command's body runs: in its task, or handed to the blocking pool.
enum class Runs { Task, Pool };

struct CommandInfo {
    std::string_view name;
    Runs runs;
};

// The 36 commands, in the order of the page interface.
std::span<const CommandInfo> command_table();

// One call from the page of window `label`. `reply` is called once, from a
// run-time thread, with the result or the error text.
struct Invocation {
    std::string label;
    Call call;
    std::function<void(CommandResult)> reply;
};

// False for an unknown name: the invocation is left as it was, for the caller to
// refuse. Otherwise it is moved into a new task and true comes back at once; no
// body runs on the calling thread.
bool dispatch_command(Runtime& runtime, CommandContext& context, Invocation& invocation);

// The error for an unknown name: "Command {} not found".
std::string command_not_found(std::string_view name);

// One message from a window's page: a call is dispatched and its reply (or the
// refusal) handed to `post` for the same window. A message that is not a call is
// answered with an error when its id can be read, and otherwise dropped with a log line.
using PostToPage = std::function<void(const std::string& label, std::string json)>;
void handle_page_message(Runtime& runtime, CommandContext& context, std::string_view label, std::string_view text,
                         PostToPage post);

// Answers the calls of every window's page through the shell, replies to the
// window that asked. The runtime and the context must outlive the shell's loop.
void connect_commands(shell::Shell& shell, Runtime& runtime, CommandContext& context);

}  // namespace quelvorant::commands
