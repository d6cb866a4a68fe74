// File operations on POSIX systems. Paths are byte strings handed to the
// system unchanged.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fs.h"
#include "platform/fs_impl.h"

namespace platform {

namespace {

std::string describe(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(const std::string& operation, const std::string& path, int error) {
  throw FileError(operation, path, describe(error));
}

bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// A file descriptor closed when it leaves scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (data not written) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens the folder `path` for listing. `follow_link` decides whether a link
// at `path` itself is followed. Null with errno set on failure.
Dir open_folder(const std::string& path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return Dir(dir);
}

// Every name in `dir` but "." and "..". False with errno set when reading
// the listing fails.
bool read_names(DIR* dir, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno == 0;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
}

std::string working_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE) fail("read working directory", ".", errno);
    buffer.resize(buffer.size() * 2);
  }
}

// The folder names of `path` from the root down, made absolute against the
// working directory, with "." and ".." resolved by name.
std::vector<std::string> absolute_names(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : working_directory() + "/" + path;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string name = full.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  return names;
}

// A name beside `target` that is taken by `create` (which returns 0 or an
// errno value) and removed again unless kept: what an interrupted move
// leaves behind is a stray temporary file, never a half-written target.
class TemporaryName {
 public:
  template <class Create>
  TemporaryName(const std::string& target, const std::string& operation, Create create) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
      path_ = join(folder_part(target),
                   ".updating-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      const int error = create(path_);
      if (error == 0) return;
      if (error != EEXIST || attempt == 100) fail(operation, path_, error);
    }
  }
  ~TemporaryName() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

void write_all(int fd, const char* data, std::size_t size, const std::string& operation,
               const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(operation, path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Makes the renames in `folder` durable before the source, on another
// volume, is deleted: otherwise a crash could lose both copies.
void flush_folder(const std::string& folder, const std::string& operation) {
  const std::string path = folder.empty() ? "." : folder;
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail(operation, path, errno);
  // Some file systems cannot flush a folder; they have nothing to flush.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(operation, path, errno);
}

// The move for a source on another volume: the new file is built under a
// temporary name beside the target and renamed onto it only when complete.
void move_across_volumes(const std::string& source, const std::string& target,
                         const std::string& operation) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) fail(operation, source, errno);

  if (S_ISLNK(info.st_mode)) {
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t size = ::readlink(source.c_str(), link.data(), link.size());
    if (size < 0) fail(operation, source, errno);
    if (static_cast<std::size_t>(size) >= link.size()) {
      throw FileError(operation, source, "the link changed while it was read");
    }
    link.resize(static_cast<std::size_t>(size));
    TemporaryName temporary(target, operation, [&](const std::string& path) {
      return ::symlink(link.c_str(), path.c_str()) == 0 ? 0 : errno;
    });
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) fail(operation, target, errno);
    temporary.keep();
  } else if (S_ISREG(info.st_mode)) {
    Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) fail(operation, source, errno);
    Fd out;
    TemporaryName temporary(target, operation, [&](const std::string& path) {
      out = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      return out.get() >= 0 ? 0 : errno;
    });
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(operation, source, errno);
      }
      if (got == 0) break;
      write_all(out.get(), buffer.data(), static_cast<std::size_t>(got), operation,
                temporary.path());
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) fail(operation, temporary.path(), errno);
    const decltype(info.st_mtim) times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.get(), times) != 0) fail(operation, temporary.path(), errno);
    if (::fsync(out.get()) != 0) fail(operation, temporary.path(), errno);
    if (out.close() != 0) fail(operation, temporary.path(), errno);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) fail(operation, target, errno);
    temporary.keep();
  } else {
    throw FileError(operation, source, "only files and links can be moved to another volume");
  }

  flush_folder(folder_part(target), operation);
  if (::unlink(source.c_str()) != 0) fail("delete", source, errno);
}

// Deletes everything inside the open folder `fd`, whose path is `path`.
void delete_contents(int fd, const std::string& path) {
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) fail("delete", path, errno);
  Dir dir(::fdopendir(listing_fd));
  if (!dir) {
    const int error = errno;
    ::close(listing_fd);
    fail("delete", path, error);
  }
  std::vector<std::string> names;
  if (!read_names(dir.get(), names)) fail("list folder", path, errno);
  dir.reset();

  for (const auto& name : names) {
    const std::string entry_path = join(path, name);
    struct stat entry {};
    if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) fail("delete", entry_path, errno);
    if (S_ISDIR(entry.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
      Fd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) fail("delete", entry_path, errno);
      delete_contents(child.get(), entry_path);
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) fail("delete", entry_path, errno);
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      fail("delete", entry_path, errno);
    }
  }
}

}  // namespace

char path_separator() { return '/'; }

bool file_names_ignore_case() { return false; }

std::string comparison_key(const std::string& text) { return text; }

std::optional<std::string> list_folder(const std::string& path, bool follow_link,
                                       FolderListing& listing) {
  // An empty path fails to open with ENOENT.
  const Dir dir = open_folder(path, follow_link);
  if (!dir) return describe(errno);
  std::vector<std::string> names;
  if (!read_names(dir.get(), names)) return describe(errno);
  const int fd = ::dirfd(dir.get());
  for (const auto& name : names) {
    struct stat entry {};
    // An entry that vanishes meanwhile counts as a file: whoever acts on it
    // then meets the system's own error.
    if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      listing.files.push_back(name);
    } else if (S_ISDIR(entry.st_mode)) {
      listing.folders.push_back(name);
      listing.entered.push_back(name);
    } else if (S_ISLNK(entry.st_mode)) {
      struct stat target {};
      const bool to_folder = ::fstatat(fd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
      (to_folder ? listing.folders : listing.files).push_back(name);
    } else {
      listing.files.push_back(name);
    }
  }
  return std::nullopt;
}

std::string relative_path(const std::string& path, const std::string& start) {
  const std::vector<std::string> names = absolute_names(path);
  const std::vector<std::string> start_names = absolute_names(start);
  bool below = names.size() > start_names.size();
  for (std::size_t i = 0; below && i < start_names.size(); ++i) below = names[i] == start_names[i];
  if (!below) throw FileError("take relative path of", path, "it does not lie below " + start);
  std::string relative;
  for (std::size_t i = start_names.size(); i < names.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += names[i];
  }
  return relative;
}

bool exists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (is_missing(errno)) return false;
  fail("examine", path, errno);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  // A link that leads nowhere, or in a circle, leads to no folder.
  if (is_missing(errno) || errno == ELOOP) return false;
  fail("examine", path, errno);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat info_a {}, info_b {};
  if (::lstat(a.c_str(), &info_a) != 0) {
    if (is_missing(errno)) return false;
    fail("examine", a, errno);
  }
  if (::lstat(b.c_str(), &info_b) != 0) {
    if (is_missing(errno)) return false;
    fail("examine", b, errno);
  }
  return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

void make_folders(const std::string& path) {
  // Each folder from the top down: the path up to each separator that
  // follows a name, then the whole path.
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && !(path[end] == '/' && path[end - 1] != '/')) continue;
    if (end == path.size() && path[end - 1] == '/') break;
    const std::string folder = path.substr(0, end);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      throw FileError("make folder", folder, "a file lies there");
    }
    if (errno != ENOENT) fail("make folder", folder, errno);
    if (::mkdir(folder.c_str(), 0777) == 0) continue;
    const int error = errno;
    // Made by someone else meanwhile: fine, if it is a folder.
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    fail("make folder", folder, error);
  }
}

void move_replace(const std::string& source, const std::string& target) {
  const std::string operation = "move " + source + " onto";
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) fail(operation, target, errno);
  move_across_volumes(source, target, operation);
}

void delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) fail("delete", path, errno);
}

void delete_tree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) fail("delete folder", path, errno);
  if (S_ISLNK(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) fail("delete folder", path, errno);
    return;
  }
  if (!S_ISDIR(info.st_mode)) throw FileError("delete folder", path, "not a folder");
  {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) fail("delete folder", path, errno);
    delete_contents(fd.get(), path);
  }
  if (::rmdir(path.c_str()) != 0) fail("delete folder", path, errno);
}

}  // namespace platform
