/*
 * Tests platform::start_process by starting a recording stub program, whose path is
 * RECORDING_STUB. The stub writes one line about its run to the file named by
 * RECORDING_STUB_OUTPUT. Each test points that variable at a file in a TempDir through
 * ScopedEnvironment, starts the program and reads the line back with wait_for_record. The line is
 * checked for the working folder, the argument count, the program name and a single run. A second
 * variable makes the stub hold off until a release file exists, which shows the call returns
 * early. Paths that cannot be started must raise ProcessError naming the path.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/stub_record.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedWorkingDir;
using testing_support::TempDir;
using testing_support::wait_for_record;

// Overwrites any existing value: setenv's third argument is 1, and _putenv_s replaces as well.
void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// On Windows, _putenv_s with an empty value removes the variable, which matches unsetenv
// elsewhere.
void clear_environment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Sets a variable of this process's environment for one test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    set_environment(name, value);
  }
  // Removes the variable rather than restoring an earlier value, so each use expects it unset
  // beforehand.
  ~ScopedEnvironment() { clear_environment(name_); }

 private:
  // Points at the caller's string; every use here passes a literal, which outlives the object.
  const char* name_;
};

// Windows needs the .exe suffix for the copy to be startable as a program.
std::string program_name(const std::string& base) {
#ifdef _WIN32
  return base + ".exe";
#else
  return base;
#endif
}

// The companion program lies in the installation folder and is started by a
// relative path from a working folder inside it, as the updater does.
TEST(StartProcess, RunsProgramOnceWithoutArgumentsInCallersFolderAndEnvironment) {
  TempDir installation;
  const fs::path working = installation / "updater";
  fs::create_directories(working);
  fs::copy_file(RECORDING_STUB, installation / program_name("main"));
  const fs::path output = installation / "record.txt";
  ScopedEnvironment record_to("RECORDING_STUB_OUTPUT", output.string());
  ScopedWorkingDir in_working(working);

  // From installation/updater, "./../main" reaches the copy in installation; the same string is
  // compared with argv0 below.
  const std::string path = "./../" + program_name("main");
  platform::start_process(path);

  const std::string record = wait_for_record(output);
  ASSERT_FALSE(record.empty()) << "the started program left no record";
  // Only the tail is compared exactly, since the working folder before it differs between
  // machines.
  const std::string expected_tail = " argc=1 argv0=" + path + "\n";
  ASSERT_GE(record.size(), expected_tail.size()) << record;
  EXPECT_EQ(record.substr(record.size() - expected_tail.size()), expected_tail) << record;
  // A second run would append a second line, so the first newline must be the last character.
  EXPECT_EQ(record.find('\n'), record.size() - 1) << "started more than once: " << record;
  // Drops the four-character "cwd=" prefix and the tail; e.g. "cwd=/t/updater argc=1
  // argv0=./../main\n" leaves "/t/updater", compared with fs::equivalent so differently spelled
  // paths still match.
  const std::string recorded_cwd = record.substr(4, record.size() - expected_tail.size() - 4);
  EXPECT_TRUE(fs::equivalent(recorded_cwd, working)) << record;
}

TEST(StartProcess, ReturnsWithoutWaitingForTheProgram) {
  TempDir dir;
  const fs::path output = dir / "record.txt";
  const fs::path release = dir / "release";
  ScopedEnvironment record_to("RECORDING_STUB_OUTPUT", output.string());
  ScopedEnvironment wait_for("RECORDING_STUB_WAIT_FOR", release.string());

  // The stub records nothing before `release` exists; had the call waited
  // for it, the record would be there by now.
  platform::start_process(RECORDING_STUB);
  EXPECT_FALSE(fs::exists(output));

  // Releasing the stub lets it finish, so a record shows the program did start.
  testing_support::write_file(release, "");
  EXPECT_NE(wait_for_record(output), "");
}

TEST(StartProcess, ProgramThatCannotRunIsAnErrorNamingThePath) {
  TempDir dir;
  const fs::path text = dir / program_name("plain_text");
  testing_support::write_file(text, "no program\n");
  const fs::path marked_runnable = dir / program_name("marked_runnable");
  testing_support::write_file(marked_runnable, "no program either\n");
  // The execute bits make the content, not missing permission, the reason it cannot run.
  fs::permissions(marked_runnable, fs::perms::owner_exec | fs::perms::group_exec,
                  fs::perm_options::add);

  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing", (dir / program_name("missing")).string()},
      {"a plain file", text.string()},
      {"a runnable-marked file that is no program", marked_runnable.string()},
      {"a folder", dir.path().string()},
  };
  for (const auto& c : cases) {
    try {
      platform::start_process(c.path);
      ADD_FAILURE() << c.what << ": started " << c.path;
    } catch (const platform::ProcessError& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

}  // namespace
