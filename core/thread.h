#pragma once
// Named threads and the one catch-all every thread body and pool task runs inside.
// An exception that escapes a body becomes a panic record (thread name, description,
// stack trace) through the installed panic reporter; the thread then ends quietly
// instead of taking the process down with std::terminate.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>

namespace quelvorant {

// The calling thread's name: the one given to `spawn_named` or `set_current_thread_name`,
// "main" once start-up has named the main thread, "unnamed" otherwise.
std::string current_thread_name();
void set_current_thread_name(std::string name);

// Receives every panic: the thread's name and the description ("panicked at ..."
// with the message). The log-file sink installs one that adds the stack trace and
// flushes before the previous reporter runs; the default writes an Error record to
// the "quelvorant::panic" target.
using PanicReporter = std::function<void(std::string_view thread, std::string_view description)>;
// Returns the reporter that was installed before.
PanicReporter set_panic_reporter(PanicReporter reporter);
void report_panic(std::string_view description);

// Inside a handler: "panicked at " with the exception's type and, on the next
// line, its message.
std::string describe_current_exception();
// "std::runtime_error", not the compiler's encoded name.
std::string readable_type_name(const std::type_info& type);

// Runs `body`; an exception becomes a panic report and `false`.
bool run_guarded(const std::function<void()>& body) noexcept;

// A thread that carries `name` (also as the OS thread description, for debuggers)
// and runs `body` inside `run_guarded`.
std::thread spawn_named(std::string name, std::function<void()> body);

}  // namespace quelvorant
