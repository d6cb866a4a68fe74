// The download worker end to end: the real application with its real start
// hook, in a test installation, against the loopback test server reached
// through its proxy under the update server's real name.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_context.h"
#include "platform/executable_dir.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "updater/updater_app.h"
#include "updater/updater_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TestServer;
using testing_support::write_file;

using Status = std::pair<std::string, std::optional<double>>;

const Status kConnecting{"Verbindung zum Update-Server...", 0};
const Status kNoLength{"Fehler beim Herunterladen des Updates", 0};
const Status kInstalling{"Installation des Updates...", 50};
const char* const kDownloading = "Download des Updates...";
const char* const kErrorLine = "Ein Fehler ist aufgetreten: ";

// The screen, recording every status it is given.
class RecordingScreen : public UpdaterScreen {
 public:
  void update_status(const StatusMessage& message, std::optional<double> progress) override {
    statuses.emplace_back(message.text(), progress);
    UpdaterScreen::update_status(message, progress);
  }
  std::vector<Status> statuses;
};

// Standard output, as the worker thread writes it, readable meanwhile.
class OutputRecorder : public std::streambuf {
 public:
  OutputRecorder() : previous_(std::cout.rdbuf(this)) {}
  ~OutputRecorder() override { std::cout.rdbuf(previous_); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_ += static_cast<char>(c);
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::streambuf* previous_;
};

// The real application; its window closes once the worker has shown how it
// ended (an error line, or the missing-length status), as a user would.
class DownloadingApp : public UpdaterApp {
 public:
  explicit DownloadingApp(const OutputRecorder& output)
      : output_(output), printed_before_(output.text().size()) {}
  std::unique_ptr<platform::Widget> build() override {
    UpdaterApp::build();
    return std::make_unique<RecordingScreen>();
  }
  void on_start() override {
    UpdaterApp::on_start();
    watch();
  }
  const std::vector<Status>& statuses() { return dynamic_cast<RecordingScreen&>(*root()).statuses; }

 private:
  void watch() {
    clock().post("watch", [this](double) {
      const bool ended =
          output_.text().find(kErrorLine, printed_before_) != std::string::npos ||
          (!statuses().empty() && statuses().back() == kNoLength);
      if (ended) {
        // The worker has posted all it will: close after its last step.
        clock().post("close", [this](double) { stop(); });
      } else {
        watch();
      }
    });
  }
  const OutputRecorder& output_;
  std::size_t printed_before_;
};

class Download : public testing::Test {
 protected:
  Download() {
    fs::create_directories(work_dir());
    write_config(server_.proxy_address());
    trust(server_.ca_bundle());
    write_file(work_dir() / "master.zip", "old archive");
  }

  fs::path installation() const { return root_ / "installation"; }
  fs::path work_dir() const { return installation() / "updater"; }
  std::string archive() const { return read_file(work_dir() / "master.zip"); }

  void write_config(const std::string& https_proxy) {
    write_file(installation() / "config.ini",
               "[PROXY]\nhttp = " + server_.proxy_address("proxy2") + "\nhttps = " + https_proxy +
                   "\n");
  }
  // The program trusts only the bundle beside its executable.
  static void trust(const fs::path& bundle) {
    fs::copy_file(bundle, fs::path(platform::executable_dir()) / "cacert.pem",
                  fs::copy_options::overwrite_existing);
  }

  // Runs the application; the report of the error that ended it, if any.
  std::optional<std::string> run() {
    // The worker ends before the working folder is given back.
    testing_support::ScopedWorkingDir in(work_dir());
    DownloadingApp app(output_);
    std::optional<std::string> report;
    try {
      app.run();
    } catch (const std::exception&) {
      report = platform::describe_error(std::current_exception());
    }
    statuses_ = app.statuses();
    return report;
  }

  std::optional<double> last_progress() const {
    for (auto it = statuses_.rbegin(); it != statuses_.rend(); ++it) {
      if (it->first == kDownloading) return it->second;
    }
    return std::nullopt;
  }

  TempDir root_;
  TestServer server_;
  OutputRecorder output_;
  std::vector<Status> statuses_;
};

TEST_F(Download, PostsProgressPerChunkThenTheInstallation) {
  // 10000 bytes arrive as chunks of 4096, 4096 and 1808; the header's
  // spelling does not matter.
  server_.set_update_route("/body?size=10000&length_name=CONTENT-LENGTH");
  const auto report = run();

  const std::vector<Status> expected = {{"Verbindung zum Update-Server...", std::nullopt},
                                        kConnecting,
                                        {kDownloading, 20},
                                        {kDownloading, 40},
                                        {kDownloading, 50},
                                        kInstalling};
  EXPECT_EQ(statuses_, expected);
  EXPECT_EQ(archive(), TestServer::body_bytes(10000));
  EXPECT_EQ(output_.text(), "");
  // The body is no archive: the installation, on the main thread, fails.
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("in install_update"), std::string::npos) << *report;
  // The request went through the https proxy under the real name.
  const auto seen = server_.requests("proxy");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, server_.host() + ":443");
}

TEST_F(Download, EndsWithoutInstallingOnEachFailure) {
  struct Case {
    const char* name;
    std::string route;
    std::string error;         // in the error line; "" when none is printed
    Status last;               // the window's last status
    std::string archive;       // master.zip afterwards
  };
  const std::string body = TestServer::body_bytes(20000);
  const Case cases[] = {
      {"no content-length", "/body?size=100&length=none", "", kNoLength, "old archive"},
      {"empty length", "/body?size=100&length=", "", kConnecting, "old archive"},
      {"lettered length", "/body?size=100&length=abc", "", kConnecting, "old archive"},
      {"two lengths", "/body?size=100&length=100,%20100", "content-length", kConnecting,
       "old archive"},
      {"break-off", "/body?size=20000&cut=9000", "", {kDownloading, 22}, body.substr(0, 9000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work_dir() / "master.zip", "old archive");
    server_.set_update_route(c.route);
    const std::size_t printed_before = output_.text().size();

    EXPECT_EQ(run(), std::nullopt);
    const std::string printed = output_.text().substr(printed_before);
    if (c.last == kNoLength) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(printed.rfind(kErrorLine, 0), 0u) << printed;
      EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
      EXPECT_EQ(printed.back(), '\n');
    }
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), c.last);
    EXPECT_EQ(archive(), c.archive);
  }
}

TEST_F(Download, LengthZeroWithAChunkedBodyFailsAfterTheFirstChunk) {
  server_.set_update_route("/body?size=3000&length=0&chunked=1&chunk=1000");
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_NE(output_.text().find("division by zero"), std::string::npos) << output_.text();
  EXPECT_EQ(statuses_.back(), kConnecting);
  const std::string written = archive();
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written, TestServer::body_bytes(3000).substr(0, written.size()));
}

TEST_F(Download, UnreachableProxyAndUntrustedServerLeaveTheArchive) {
  write_config("http://127.0.0.1:1");
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_NE(output_.text().find(kErrorLine), std::string::npos);
  EXPECT_EQ(statuses_.back(), kConnecting);
  EXPECT_EQ(archive(), "old archive");

  write_config(server_.proxy_address());
  trust(server_.untrusted_certificate());
  server_.set_update_route("/body?size=100");
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(statuses_.back(), kConnecting);
  EXPECT_EQ(archive(), "old archive");
}

TEST_F(Download, AnyResponseWithALengthIsSavedAndInstalled) {
  struct Case {
    const char* name;
    std::string route;
    std::string archive;
  };
  const Case cases[] = {
      {"error status", "/body?size=500&status=404", TestServer::body_bytes(500)},
      {"empty body", "/body?size=0&length=0", ""},
      {"gzip coded", "/body?size=10000&coding=gzip", TestServer::body_bytes(10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_update_route(c.route);
    const auto report = run();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("in install_update"), std::string::npos) << *report;
    EXPECT_EQ(statuses_.back(), kInstalling);
    EXPECT_EQ(archive(), c.archive);
  }
  // The progress counts decoded bytes against the coded length: above 50.
  EXPECT_GT(last_progress().value_or(0), 50);
}

}  // namespace
