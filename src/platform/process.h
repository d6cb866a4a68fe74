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
/// path alone), in the current working directory and environment, without a
/// shell and without waiting for it; the caller keeps no hold on it and the
/// started program outlives the caller. No handle of the caller is inherited
/// beyond the standard streams. A missing or non-executable program is a
/// ProcessError naming the path.
void start_process(const std::string& path);

}  // namespace platform
