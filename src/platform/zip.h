#pragma once
// Extraction of ZIP archives.

#include <stdexcept>
#include <string>

namespace platform {

/// An archive that cannot be read or extracted. what() names the archive
/// and, where one is to blame, the entry.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Extracts every entry of the ZIP archive `archive_path`, in the order of
/// its central directory, into `folder` (made as needed, not emptied first;
/// a file of the same path is overwritten). The archive is open only during
/// the call, and closed also on error.
///
/// Every entry lands inside `folder`: in its name, '/' and '\' both separate
/// components; a drive or network-share prefix and empty, "." and ".."
/// components are dropped; each of : < > | " ? * becomes '_'; trailing dots
/// are removed from each component. Entries become regular files and
/// folders only (a link or device entry is written as a file of its stored
/// data). Stored, deflate, bzip2 and LZMA entries are read and every CRC is
/// verified; an encrypted entry, another method, a damaged entry or a file
/// that cannot be written is an ArchiveError, and entries extracted before
/// it stay on disk.
void extract_zip(const std::string& archive_path, const std::string& folder);

}  // namespace platform
