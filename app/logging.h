#pragma once
// Start-up's half of the log: installs the file logger as the sink of the
// logging facade and the panic logger in front of the panic reporter that was
// there before. Called once, on the main thread, before any other thread exists.

#include <filesystem>

#include "core/thread.h"

namespace quelvorant::app {

// Opens "quelvorant.log" in the logs folder (created when missing) and returns
// its full path. Never fails: without a file, records are dropped.
std::filesystem::path init_logging();
// The same with a given logs folder.
std::filesystem::path init_logging(const std::filesystem::path& logs_dir);

// Lets the log rotate. Start-up calls it once this launch holds the single-instance
// guard; a launch that loses the race writes its line and ends without it.
void allow_log_rotation();

// Returns once a write in progress has finished; nothing is buffered.
void flush_log();

// The panic reporter that writes the panic record (level Error, target
// "quelvorant::panic", the thread's name, the description and a stack trace),
// flushes, then calls `previous`.
PanicReporter make_panic_logger(PanicReporter previous);

}  // namespace quelvorant::app
