// Starting the companion program on Windows, where the command line is one
// string that the started program splits itself: a path with blanks must
// still arrive as the program's name alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/stub_record.h"
#include "support/temp_dir.h"
#include "support/windows_host.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedWorkingDir;
using testing_support::TempDir;
using testing_support::utf8;
using testing_support::wait_for_record;

// Sets a variable of this process's environment (inherited by the programs
// it starts) for one test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const fs::path& value) : name_(name) {
    _wputenv_s(fs::path(name).c_str(), value.c_str());
  }
  ~ScopedEnvironment() { _wputenv_s(fs::path(name_).c_str(), L""); }

 private:
  const char* name_;
};

// One run of the recording stub: "cwd=<folder> argc=<n> argv0=<name>...".
struct Record {
  std::string cwd, rest;
};

Record parse(const std::string& record) {
  const std::size_t argc = record.rfind(" argc=");
  if (record.rfind("cwd=", 0) != 0 || argc == std::string::npos) return {"", record};
  return {record.substr(4, argc - 4), record.substr(argc + 1)};
}

TEST(StartProcessWin, StartsTheCompanionFromTheWorkingFolderWithoutWaiting) {
  // An installation folder with a blank in its name, as under
  // "C:\Program Files".
  TempDir dir;
  const fs::path installation = dir / "Program Files";
  const fs::path working = installation / "updater";
  fs::create_directories(working);
  fs::copy_file(fs::absolute(RECORDING_STUB), installation / "main.exe");
  const fs::path output = dir / "record.txt";
  const fs::path release = dir / "release";
  const ScopedEnvironment record_to("RECORDING_STUB_OUTPUT", output);
  const ScopedEnvironment wait_for("RECORDING_STUB_WAIT_FOR", release);
  const ScopedWorkingDir in_working(working);

  platform::start_process("./../main.exe");
  // The stub records nothing before `release` exists: the call returned
  // while the program was still running.
  EXPECT_FALSE(fs::exists(output));
  testing_support::write_file(release, "");

  const std::string record = wait_for_record(output);
  ASSERT_FALSE(record.empty()) << "the started program left no record";
  const Record run = parse(record);
  EXPECT_EQ(run.rest, "argc=1 argv0=./../main.exe\n");
  EXPECT_TRUE(fs::equivalent(run.cwd, working)) << record;
}

TEST(StartProcessWin, APathWithBlanksAndNamesBeyondTheAnsiCodePageIsOneProgramName) {
  TempDir dir;
  // "Ω Programme ä": a blank on each side of a name no ANSI code page holds
  // together with the umlaut.
  const fs::path folder = dir.path() / fs::path(u8"\u03A9 Programme \u00E4");
  fs::create_directories(folder);
  fs::copy_file(fs::absolute(RECORDING_STUB), folder / "main.exe");
  const fs::path output = dir / "record.txt";
  const ScopedEnvironment record_to("RECORDING_STUB_OUTPUT", output);

  platform::start_process(utf8(folder / "main.exe"));

  const std::string record = wait_for_record(output);
  ASSERT_FALSE(record.empty()) << "the started program left no record";
  const std::string rest = parse(record).rest;
  EXPECT_EQ(rest.rfind("argc=1 argv0=", 0), 0u) << record;
  EXPECT_EQ(rest.substr(rest.size() - 10), "\\main.exe\n") << record;
}

}  // namespace
