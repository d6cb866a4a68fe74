#include "support/program_runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace testing_support {

namespace {
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}
}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir,
                       const std::vector<std::string>& environment, int timeout_seconds) {
  TempDir capture;
  std::string command = "cd " + quoted(working_dir.string()) + " && exec env";
  for (const auto& variable : environment) command += " " + quoted(variable);
  command += " timeout -s KILL " + std::to_string(timeout_seconds) + " " + quoted(program);
  for (const auto& argument : arguments) command += " " + quoted(argument);
  command += " </dev/null >" + quoted((capture / "out").string()) + " 2>" +
             quoted((capture / "err").string());
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(run.exit_code, 137) << program << " was killed after " << timeout_seconds << " s";
  run.out = read_file(capture / "out");
  run.err = read_file(capture / "err");
  return run;
}

std::string read_all_files_below(const std::filesystem::path& folder) {
  std::string text;
  if (!std::filesystem::exists(folder)) return text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) text += read_file(entry.path());
  }
  return text;
}

}  // namespace testing_support
