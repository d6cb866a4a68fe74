// The shipped updater binary, run as a user would in a test installation:
// <installation>/main.exe, <installation>/config.ini and the updater's own
// folder <installation>/updater, its working directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_all_files_below;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

class Program : public testing::Test {
 protected:
  Program() { std::filesystem::create_directories(work_dir()); }

  std::filesystem::path installation() const { return root_ / "installation"; }
  std::filesystem::path work_dir() const { return installation() / "updater"; }
  std::filesystem::path log_dir() const { return root_ / "data"; }

  testing_support::ProgramRun run(const std::vector<std::string>& arguments = {},
                                  int timeout_seconds = 60) {
    return run_program(UPDATER_BINARY, arguments, work_dir(),
                       {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + log_dir().string(),
                        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()},
                       timeout_seconds);
  }

  TempDir root_;
};

TEST_F(Program, UnknownOptionExitsTwoBeforeAnythingElse) {
  const auto result = run({"--no-such-option"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("no-such-option"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(log_dir()));  // the toolkit never started its log
}

TEST_F(Program, HelpPrintsUsageAndExitsZero) {
  const auto result = run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("--size"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST_F(Program, ConfigurationErrorsExitOneWithAReportButNoValue) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no config.ini at all
    const char* report_names;
  };
  const Case cases[] = {
      {"no config.ini", nullptr, "PROXY"},
      {"no PROXY section", "[proxy]\nhttp = a\nhttps = b\n", "PROXY"},
      {"bad percent sign", "[PROXY]\nhttp = http://user:s3cr%45t@proxy:8080\nhttps =\n", "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log_dir());
    std::filesystem::remove(installation() / "config.ini");
    if (c.config) write_file(installation() / "config.ini", c.config);

    const auto result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.report_names), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("in on_start"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("s3cr"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(work_dir() / "master.zip"));
    const std::string log = read_all_files_below(log_dir());
    EXPECT_NE(log.find(c.report_names), std::string::npos) << "log: " << log;
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
  }
}

}  // namespace
