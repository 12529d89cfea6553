#pragma once
// Commands that run without a window and without a display: --help, --version
// and the exports a nightly job calls. Each one is a row of the table in
// command_line.cpp.
#include <optional>

// Runs the command named by the arguments and returns its exit code, or
// nothing when the arguments ask for the window.
std::optional<int> runWithoutWindow(int argc, char* argv[]);
