// The shipped updater binary, run as a user would in a test installation:
// <installation>/main.exe, <installation>/config.ini and the updater's own
// folder <installation>/updater, its working directory.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.h"
#include "support/stub_record.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/zip_builder.h"

namespace {

using testing_support::read_all_files_below;
using testing_support::run_program;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TestServer;
using testing_support::write_file;

class Program : public testing::Test {
 protected:
  Program() { std::filesystem::create_directories(work_dir()); }

  std::filesystem::path installation() const { return root_ / "installation"; }
  std::filesystem::path work_dir() const { return installation() / "updater"; }
  std::filesystem::path log_dir() const { return root_ / "data"; }

  testing_support::ProgramRun run(const std::vector<std::string>& arguments = {},
                                  const std::string& program = UPDATER_BINARY) {
    return run_program(program, arguments, work_dir(), environment());
  }

  std::vector<std::string> environment() const {
    return {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + log_dir().string(),
            "XDG_RUNTIME_DIR=" + runtime_dir().string(),
            "RECORDING_STUB_OUTPUT=" + (root_ / "started.txt").string()};
  }
  std::filesystem::path runtime_dir() const {
    const auto dir = root_ / "runtime";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir;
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

// The shipped program in its own folder of a test installation, trusting only
// the test CA as its cacert.pem, reaching the update server's real name
// through the test server's proxy.
class ProgramUpdate : public Program {
 protected:
  ProgramUpdate() : server_(std::make_unique<TestServer>(TestServer::Options{UPDATER_SERVER_HOST})) {
    namespace fs = std::filesystem;
    fs::copy_file(UPDATER_BINARY, program());
    fs::copy_file(server_->ca_bundle(), work_dir() / "cacert.pem");
    write_file(installation() / "config.ini", "[PROXY]\nhttp = " +
                                                  server_->proxy_address("proxy2") +
                                                  "\nhttps = " + server_->proxy_address() + "\n");
    write_file(installation() / "main.exe", "old program");
    write_file(installation() / "stale.txt", "not in the release");
    write_file(installation() / "data" / "token.txt", "secret token");
  }
  std::string program() const { return (work_dir() / "updater").string(); }
  std::filesystem::path started() const { return root_ / "started.txt"; }

  std::unique_ptr<TestServer> server_;
};

TEST_F(ProgramUpdate, InstallsTheReleaseThroughTheProxyAndStartsTheApplication) {
  namespace fs = std::filesystem;
  testing_support::make_zip(root_ / "release.zip",
                            {{"velmora_release/main.exe", read_file(RECORDING_STUB), 0755},
                             {"velmora_release/readme.txt", "new release"},
                             {"velmora_release/data/new.dat", "new data"},
                             {"velmora_release/data/token.txt", "from the release"}});
  server_->set_update_file(root_ / "release.zip");

  const auto result = run({}, program());

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Ordner erfolgreich gelöscht.\n");
  EXPECT_EQ(read_file(installation() / "readme.txt"), "new release");
  EXPECT_EQ(read_file(installation() / "data" / "new.dat"), "new data");
  EXPECT_EQ(read_file(installation() / "data" / "token.txt"), "secret token");
  EXPECT_FALSE(fs::exists(installation() / "stale.txt"));
  EXPECT_FALSE(fs::exists(work_dir() / "master.zip"));
  EXPECT_FALSE(fs::exists(work_dir() / "update_temp"));
  // The program's own folder keeps its files.
  EXPECT_TRUE(fs::exists(work_dir() / "cacert.pem"));
  EXPECT_TRUE(fs::exists(program()));
  testing_support::wait_for_record(started());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second start would show
  EXPECT_EQ(read_file(started()), "cwd=" + work_dir().string() + " argc=1 argv0=./../main.exe\n");
  const auto tunnels = server_->requests("proxy");
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].target, std::string(UPDATER_SERVER_HOST) + ":443");
}

TEST_F(ProgramUpdate, ClosingTheWindowDuringTheDownloadWaitsForItAndInstallsNothing) {
  namespace fs = std::filesystem;
  // The server sends part of the archive and then holds the connection.
  server_->set_update_route("/body?size=200000&stall=60000");
  testing_support::VirtualDisplay display;
  auto environment = this->environment();
  environment.push_back("QT_QPA_PLATFORM=xcb");
  environment.push_back(display.environment());
  testing_support::BackgroundProgram updater(program(), {}, work_dir(), environment,
                                             root_ / "out.txt", root_ / "err.txt");
  ASSERT_TRUE(display.wait_for_window("Updater", 30)) << read_file(root_ / "err.txt");
  for (int i = 0; i < 400 && server_->requests("https").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first chunks arrive
  if (const char* dir = std::getenv("UPDATER_SCREENSHOT_DIR")) {
    display.screenshot(fs::path(dir) / "updater-downloading.png");
  }

  display.press_key("Updater", "Escape");
  EXPECT_FALSE(display.wait_for_window("Updater", 1));
  EXPECT_TRUE(updater.running()) << "the process ended while its download ran";

  server_.reset();  // the connection breaks off: the download fails
  EXPECT_EQ(updater.wait(30), 0) << read_file(root_ / "err.txt");
  EXPECT_NE(read_file(root_ / "out.txt").find("Ein Fehler ist aufgetreten: "), std::string::npos);
  EXPECT_EQ(fs::file_size(work_dir() / "master.zip"), 60000u);
  EXPECT_EQ(read_file(installation() / "stale.txt"), "not in the release");
  EXPECT_FALSE(fs::exists(work_dir() / "update_temp"));
  EXPECT_FALSE(fs::exists(started()));
}

}  // namespace
