#pragma once
// Builds small ZIP archives for tests, with Python's zipfile module.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
  std::string name;     ///< a name ending in "/" is a folder entry
  std::string content;  ///< any bytes
  unsigned mode = 0644; ///< Unix permissions stored with the entry
};

/// Writes a deflate-compressed ZIP archive of `entries`, in this order.
void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace testing_support
