// The program's entry point.

#include <windows.h>

#include "app/lib/program.h"

// The arguments come from command_line_arguments(), not the LPSTR parameter; run_program's result
// is the exit code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    quelvorant::app::ProgramOptions options;
    options.arguments = quelvorant::app::command_line_arguments();
    return quelvorant::app::run_program(std::move(options));
}
