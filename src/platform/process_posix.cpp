#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

ProcessError start_error(const std::string& path, const std::string& reason) {
  return ProcessError("start " + path + ": " + reason);
}

// posix_spawn reports a failed exec through its result on glibc, but not on
// every system; checking first gives a clear reason everywhere.
void check_startable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw start_error(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw start_error(path, "not a regular file");
  if (access(path.c_str(), X_OK) != 0)
    throw start_error(path, std::string("not executable: ") + std::strerror(errno));
}

// Spawn settings that the child should not take over from this process:
// its blocked signals and the ignored SIGPIPE/SIGXFSZ that a library may
// have set up, and every descriptor beyond the standard streams.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t to_default;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    sigaddset(&to_default, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes_, &to_default);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

// The child is not reaped: until this process ends it stays a zombie once it
// exits. The updater ends right after starting it, so that is harmless here.
void start_process(const std::string& path) {
  check_startable(path);
  SpawnSettings settings;
  std::string program = path;
  char* arguments[] = {program.data(), nullptr};
  pid_t child = 0;
  const int result = posix_spawn(&child, path.c_str(), settings.actions(), settings.attributes(),
                                 arguments, environ);
  if (result != 0) throw start_error(path, std::strerror(result));
}

}  // namespace platform
