#pragma once
// Commands that run without a window and without a display: --help, --version
// and the exports a nightly job calls. Each one is a row of the table in
// command_line.cpp.
#include <optional>

#include <QString>

// Takes "--data-dir DIR" out of the arguments, wherever it stands, so that the
// commands and the window see the rest; dir gets DIR as an absolute path, or
// stays empty when the option is absent. False, with a message on stderr,
// when DIR is missing.
bool takeDataDirOption(int& argc, char* argv[], QString& dir);

// Runs the command named by the arguments and returns its exit code, or
// nothing when the arguments ask for the window. dataDir: as --data-dir gave it.
std::optional<int> runWithoutWindow(int argc, char* argv[], const QString& dataDir = QString());
