#pragma once
// Starting other programs.

#include <stdexcept>
#include <string>

namespace platform {

/// A program that could not be started. what() names the path.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Starts the program at `path` with no arguments (its command line is the
/// path alone, which the program sees as its argv[0]), in the current
/// working directory and environment, without a shell and without waiting
/// for it; the caller keeps no hold on it and the started program outlives
/// the caller. A relative `path` is taken against the working directory and
/// no search path is consulted. No handle of the caller is inherited beyond
/// the standard streams. A missing file, a folder, a file without execute
/// permission or one that is no program is a ProcessError naming the path.
///
/// On POSIX systems the started program is not reaped: once it ends it
/// remains a zombie until the caller ends. The updater ends right after
/// starting it, which makes this harmless there.
void start_process(const std::string& path);

}  // namespace platform
