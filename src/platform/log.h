#pragma once
// The toolkit's log. Standard error is invisible in a windowed Windows
// program, so each line the program writes there is also kept in a dated
// file: <per-user data folder>/logs/updater_<date>_<time>_<pid>.txt
// (%LOCALAPPDATA%\updater on Windows, $XDG_DATA_HOME/updater or
// ~/.local/share/updater elsewhere). The file is made at the first line.

#include <string>
#include <string_view>

namespace platform {

/// Starts keeping lines in the log file; before this, lines only go to
/// standard error. Also routes the toolkit's own warnings here.
void start_log();

/// Writes `line` to standard error and, once start_log() ran, stores it as a
/// warning in the log file. `line` may hold several lines.
void log_error_line(std::string_view line);

/// The path of this run's log file, or "" when none has been written yet.
std::string log_file_path();

}  // namespace platform
