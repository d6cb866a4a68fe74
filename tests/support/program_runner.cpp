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

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testing_support {

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path& working_dir,
                                     const std::vector<std::string>& environment,
                                     const std::filesystem::path& out,
                                     const std::filesystem::path& err) {
  std::string command = "cd " + quoted(working_dir.string()) + " && exec env";
  for (const auto& variable : environment) command += " " + quoted(variable);
  command += " " + quoted(program);
  for (const auto& argument : arguments) command += " " + quoted(argument);
  command += " </dev/null >" + quoted(out.string()) + " 2>" + quoted(err.string());
  pid_ = fork();
  if (pid_ == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool BackgroundProgram::running() {
  if (ended_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

int BackgroundProgram::wait(int timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

VirtualDisplay::VirtualDisplay() : number_(100 + static_cast<int>(getpid() % 800)) {
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
  server_ = std::make_unique<BackgroundProgram>(
      "Xvfb", std::vector<std::string>{":" + std::to_string(number_), "-screen", "0",
                                       "1024x768x24", "-nolisten", "tcp"},
      "/", std::vector<std::string>{}, "/dev/null", "/dev/null");
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

VirtualDisplay::~VirtualDisplay() = default;

std::string VirtualDisplay::environment() const { return "DISPLAY=:" + std::to_string(number_); }

int VirtualDisplay::run(const std::string& command) const {
  const std::string full = "DISPLAY=:" + std::to_string(number_) + " " + command + " >/dev/null 2>&1";
  const int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool VirtualDisplay::wait_for_window(const std::string& title, int timeout_seconds) {
  return run("timeout " + std::to_string(timeout_seconds) +
             " xdotool search --sync --onlyvisible --name " + quoted("^" + title + "$")) == 0;
}

void VirtualDisplay::press_key(const std::string& title, const std::string& key) {
  run("xdotool search --onlyvisible --name " + quoted("^" + title + "$") + " windowfocus --sync");
  run("xdotool key " + quoted(key));
}

void VirtualDisplay::screenshot(const std::filesystem::path& png) {
  run("import -window root " + quoted(png.string()));
}

}  // namespace testing_support
