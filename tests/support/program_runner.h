#pragma once
// Runs the shipped updater binary as a user would, in a folder of a test
// installation, and collects what it left behind.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs `program` with `arguments` in `working_dir`, with the environment of
/// the test plus `environment` ("NAME=value"), and waits at most
/// `timeout_seconds` (then it is killed and the run fails the test).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir,
                       const std::vector<std::string>& environment, int timeout_seconds = 60);

/// The text of every file below `folder`, concatenated.
std::string read_all_files_below(const std::filesystem::path& folder);

}  // namespace testing_support
