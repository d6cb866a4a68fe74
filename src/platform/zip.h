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

/// Extracts every entry of the ZIP archive `archive_path`, read through its
/// central directory, one after another into `folder`. The folder is made
/// (with the folders above it) when the first entry is written, so an archive
/// without entries makes none; what is already in it stays, and a file of
/// the same path as an entry is replaced by a new file (never written
/// through a link or into another name of the old file). The archive is
/// only read, is open only during the call, and is closed also on error.
///
/// Every entry lands inside `folder`: in its name (the UTF-8 name; a name
/// without the UTF-8 flag is read as code page 437), '/' and '\' both
/// separate components; a drive ("C:") or network-share ("//server/share")
/// prefix and empty, "." and ".." components are dropped; each of
/// : < > | " ? * becomes '_'; trailing dots are removed from each component,
/// and a component left empty is dropped. An entry whose name keeps no
/// component at all is skipped without an error.
///
/// Entries become regular files and folders only: a link entry is written as
/// a file holding its target text, and a device, pipe or socket entry as an
/// empty file (one that stores data is an error, its data cannot be read).
/// A folder at a file entry's path, or anything but a real folder at a
/// folder entry's path or on the way to an entry, is an error naming the
/// entry: nothing is written through a link that is already in `folder`.
///
/// Stored, deflate, bzip2 and LZMA entries are read and the CRC of every
/// file entry is verified (the library does not check a link entry's); an
/// encrypted entry, another method, a damaged entry or a file that cannot be
/// written is an ArchiveError naming the entry, and entries extracted before
/// it stay on disk. A file that is not a ZIP archive is an ArchiveError
/// naming the archive, and nothing is made.
void extract_zip(const std::string& archive_path, const std::string& folder);

}  // namespace platform
