// The installation step end to end on the main thread of a real window, in a
// test installation: <root>/installation with the updater's working folder
// <root>/installation/updater.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/error_context.h"
#include "support/gui_probe.h"
#include "support/stub_record.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/updater_app.h"
#include "updater/updater_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::make_zip;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The real application whose start hook posts the installation step, as the
// download does once the archive is complete.
class InstallingApp : public UpdaterApp {
 public:
  void on_start() override {
    clock().post("install_update", [this](double) {
      if (close_during_installation) testing_support::queue_escape_key(*this);
      install_update();
    });
  }
  bool close_during_installation = false;
  UpdaterScreen& screen() { return *dynamic_cast<UpdaterScreen*>(root()); }
};

class Installation : public testing::Test {
 protected:
  Installation() {
    fs::create_directories(work_dir());
    setenv("RECORDING_STUB_OUTPUT", record().c_str(), 1);
  }
  ~Installation() override { unsetenv("RECORDING_STUB_OUTPUT"); }

  fs::path installation() const { return root_ / "installation"; }
  fs::path work_dir() const { return installation() / "updater"; }
  fs::path record() const { return root_ / "started.txt"; }
  static std::string stub() { return read_file(RECORDING_STUB); }

  // The started program's record, which it writes on its own time; a
  // second start would have added a line by the time it is read.
  std::string wait_for_record() const {
    testing_support::wait_for_record(record());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(record()) ? read_file(record()) : "";
  }

  TempDir root_;
};

TEST_F(Installation, InstallsSweepsCleansUpAndStartsTheApplicationOnce) {
  write_file(installation() / "main.exe", "old program");
  write_file(installation() / "stale.txt", "gone after the update");
  write_file(installation() / "config.ini", "[PROXY]\nhttp =\nhttps =\n");
  write_file(installation() / "data" / "token.txt", "kept");
  write_file(installation() / "data" / "old.dat", "stale");
  // Left by an earlier failed run: merged, installed or swept, then removed.
  write_file(work_dir() / "update_temp" / "velmora_release" / "leftover.txt", "from before");
  write_file(work_dir() / "update_temp" / "beside.txt", "from before");
  make_zip(work_dir() / "master.zip",
           {{"velmora_release/", ""},
            {"velmora_release/main.exe", stub(), 0755},
            {"velmora_release/readme.txt", "new release"},
            {"velmora_release/data/new.dat", "new data"},
            {"velmora_release/config.ini", "[PROXY]\nhttp = from the release\n"}});

  testing::internal::CaptureStdout();
  InstallingApp app;
  {
    testing_support::ScopedWorkingDir in(work_dir());
    app.run();
  }
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "Ordner erfolgreich gelöscht.\n");
  EXPECT_EQ(app.screen().status_text.get(), "Update abgeschlossen. Anwendung wird neu gestartet...");
  EXPECT_EQ(app.screen().progress_value.get(), 100);
  EXPECT_EQ(read_file(installation() / "readme.txt"), "new release");
  EXPECT_EQ(read_file(installation() / "data" / "new.dat"), "new data");
  EXPECT_EQ(read_file(installation() / "leftover.txt"), "from before");
  EXPECT_EQ(read_file(installation() / "config.ini"), "[PROXY]\nhttp =\nhttps =\n");
  EXPECT_EQ(read_file(installation() / "data" / "token.txt"), "kept");
  EXPECT_FALSE(fs::exists(installation() / "stale.txt"));
  EXPECT_FALSE(fs::exists(installation() / "data" / "old.dat"));
  EXPECT_FALSE(fs::exists(work_dir() / "master.zip"));
  EXPECT_FALSE(fs::exists(work_dir() / "update_temp"));
  EXPECT_EQ(wait_for_record(), "cwd=" + work_dir().string() + " argc=1 argv0=./../main.exe\n");
}

TEST_F(Installation, CloseRequestDuringTheInstallationEndsBeforeTheRestart) {
  write_file(installation() / "main.exe", "old program");
  make_zip(work_dir() / "master.zip", {{"velmora_release/main.exe", stub(), 0755},
                                       {"velmora_release/readme.txt", "new release"}});

  InstallingApp app;
  app.close_during_installation = true;
  {
    testing_support::ScopedWorkingDir in(work_dir());
    app.run();  // returns normally: the window was closed
  }
  EXPECT_EQ(read_file(installation() / "readme.txt"), "new release");
  EXPECT_FALSE(fs::exists(work_dir() / "master.zip"));
  EXPECT_FALSE(fs::exists(work_dir() / "update_temp"));
  EXPECT_NE(app.screen().status_text.get(), "Update abgeschlossen. Anwendung wird neu gestartet...");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Installation, MissingApplicationAfterACompleteInstallationIsAnError) {
  write_file(installation() / "stale.txt", "gone after the update");
  make_zip(work_dir() / "master.zip", {{"velmora_release/readme.txt", "new release"}});

  InstallingApp app;
  testing_support::ScopedWorkingDir in(work_dir());
  try {
    app.run();
    FAIL() << "run() returned";
  } catch (const std::exception&) {
    const std::string report = platform::describe_error(std::current_exception());
    EXPECT_NE(report.find("main.exe"), std::string::npos) << report;
    EXPECT_NE(report.find("in restart_application"), std::string::npos) << report;
  }
  EXPECT_EQ(read_file(installation() / "readme.txt"), "new release");
  EXPECT_FALSE(fs::exists(installation() / "stale.txt"));
  EXPECT_FALSE(fs::exists(work_dir() / "master.zip"));
  EXPECT_FALSE(fs::exists(work_dir() / "update_temp"));
}

TEST_F(Installation, ArchiveThatIsAnErrorPageChangesNothing) {
  write_file(installation() / "stale.txt", "still here");
  write_file(work_dir() / "master.zip", "<html><body>404 Not Found</body></html>");

  InstallingApp app;
  testing_support::ScopedWorkingDir in(work_dir());
  EXPECT_THROW(app.run(), std::exception);
  EXPECT_EQ(read_file(installation() / "stale.txt"), "still here");
  EXPECT_EQ(read_file(work_dir() / "master.zip"), "<html><body>404 Not Found</body></html>");
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
