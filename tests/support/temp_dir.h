#pragma once
// A fresh folder for one test, removed with everything in it afterwards,
// and small helpers to lay out and read back file trees.

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// `relative` below this folder.
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path`, making the folders above it.
void write_file(const std::filesystem::path& path, const std::string& content);

/// The whole content of `path`; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// Changes the working directory for the lifetime of the object.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir);
  ~ScopedWorkingDir();

 private:
  std::filesystem::path previous_;
};

}  // namespace testing_support
