#include "support/file_tree.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace testing_support {

void lay_out(const std::filesystem::path& base, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    if (content == kFolder) {
      std::filesystem::create_directories(base / path);
    } else {
      write_file(base / path, content);
    }
  }
}

std::string in_deep_folder(int levels, const std::function<void()>& body) {
  const std::string name(200, 'n');
  std::string path;
  const ScopedWorkingDir back(std::filesystem::current_path());
  for (int i = 0; i < levels; ++i) {
    std::filesystem::create_directory(name);
    std::filesystem::current_path(name);
    if (!path.empty()) path += platform::path_separator();
    path += name;
  }
  body();
  return path;
}

std::optional<platform::FileError> file_error(const std::function<void()>& body) {
  try {
    body();
  } catch (const platform::FileError& error) {
    return error;
  }
  ADD_FAILURE() << "no FileError";
  return std::nullopt;
}

std::string failure_path(const std::function<void()>& body) {
  const std::optional<platform::FileError> error = file_error(body);
  return error ? error->path() : "<none>";
}

}  // namespace testing_support
