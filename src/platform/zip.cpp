#include "platform/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Fixed, so that memory does not grow with the size of an entry.
constexpr std::size_t kCopyBufferSize = 64 * 1024;

// The compression methods that are read; any other is refused, also where
// the library could read it. The texts are the ones
// the library puts in its per-entry format name, "ZIP 2.0 (deflation)".
constexpr std::string_view kReadableMethods[] = {"uncompressed", "deflation", "bzip", "lzma"};

// Entry names are decoded into the current locale's character set, which
// fails for every non-ASCII name under the "C" locale. A UTF-8 locale for
// this thread alone, for the length of one extraction, keeps every name
// readable without touching the rest of the process.
class Utf8LocaleForThisThread {
 public:
  Utf8LocaleForThisThread() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))) {
    if (utf8_ != locale_t(0)) previous_ = uselocale(utf8_);
  }
  ~Utf8LocaleForThisThread() {
    if (utf8_ == locale_t(0)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8LocaleForThisThread(const Utf8LocaleForThisThread&) = delete;
  Utf8LocaleForThisThread& operator=(const Utf8LocaleForThisThread&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = locale_t(0);
};

// One archive open for reading; closed when this goes out of scope.
class ArchiveReader {
 public:
  ArchiveReader() : handle_(archive_read_new()) {}
  ~ArchiveReader() { archive_read_free(handle_); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  archive* get() const { return handle_; }
  std::string error() const {
    const char* text = handle_ ? archive_error_string(handle_) : nullptr;
    return text && *text ? text : "unknown error";
  }

 private:
  archive* handle_;
};

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// How many leading characters of `name` (with '/' separators only) form a
// drive ("C:") or network share ("//server/share") prefix; 0 when none.
std::size_t drive_prefix_length(std::string_view name) {
  if (name.starts_with("//") && !name.starts_with("///")) {
    const std::size_t server_end = name.find('/', 2);
    if (server_end == std::string_view::npos) return 0;
    if (server_end + 1 < name.size() && name[server_end + 1] == '/') return 0;
    const std::size_t share_end = name.find('/', server_end + 1);
    return share_end == std::string_view::npos ? name.size() : share_end;
  }
  if (name.empty()) return 0;
  const std::size_t first = utf8_sequence_length(static_cast<unsigned char>(name[0]));
  return first < name.size() && name[first] == ':' ? first + 1 : 0;
}

// The folder names and file name that `name` is extracted to, each safe to
// join below the target folder on every system: no separator, no drive,
// nothing that climbs, no character Windows refuses in a name.
std::vector<std::string> safe_components(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::string_view rest = std::string_view(name).substr(drive_prefix_length(name));
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    std::string component(rest.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == "." || component == "..") continue;
    for (char& c : component) {
      if (std::strchr(":<>|\"?*", c) != nullptr) c = '_';
    }
    while (!component.empty() && component.back() == '.') component.pop_back();
    if (!component.empty()) components.push_back(std::move(component));
  }
  return components;
}

// The last guard before anything is written: `path`, taken relative to
// `folder`, must be plain names only.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  if (relative.empty()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == ".." || part.has_root_name() ||
        part.has_root_directory())
      return false;
  }
  return true;
}

// True when `archive_path` is a ZIP archive without entries: nothing but the
// end record, with its comment. The library's reader looks for that record
// only after the first byte of the file and so does not recognise it.
bool is_empty_zip(const std::string& archive_path) {
  std::error_code error;
  const fs::path path = path_from_utf8(archive_path);
  const std::uintmax_t size = fs::file_size(path, error);
  constexpr std::size_t kEndRecordSize = 22;
  if (error || size < kEndRecordSize) return false;
  unsigned char record[kEndRecordSize] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(record), kEndRecordSize)) return false;
  if (std::memcmp(record, "PK\x05\x06", 4) != 0) return false;
  // Disk numbers, entry counts, directory size and offset: all zero.
  if (std::any_of(record + 4, record + 20, [](unsigned char byte) { return byte != 0; }))
    return false;
  const std::uintmax_t comment_size = record[20] | (record[21] << 8);
  return size == kEndRecordSize + comment_size;
}

enum class EntryKind { kFolder, kFile, kLink, kOther };

EntryKind kind_of(archive_entry* entry, std::string_view name) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return EntryKind::kFolder;
    case AE_IFREG:
      return name.ends_with('/') || name.ends_with('\\') ? EntryKind::kFolder : EntryKind::kFile;
    case AE_IFLNK:
      return EntryKind::kLink;
    default:
      return EntryKind::kOther;
  }
}

// The compression method's name from the library's format text for the
// current entry, "ZIP 2.0 (deflation)" -> "deflation".
std::string method_of(archive* reader) {
  const char* format = archive_format_name(reader);
  const std::string_view text = format ? format : "";
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

bool is_readable_method(const std::string& method) {
  return std::find(std::begin(kReadableMethods), std::end(kReadableMethods), method) !=
         std::end(kReadableMethods);
}

// Extracts the entries of one archive, one after another.
class Extraction {
 public:
  Extraction(const std::string& archive_path, const std::string& folder)
      : archive_path_(archive_path), folder_(path_from_utf8(folder)), buffer_(kCopyBufferSize) {}

  void run() {
    if (archive_read_support_format_zip_seekable(reader_.get()) != ARCHIVE_OK)
      throw archive_error(reader_.error());
    // Names without the UTF-8 flag are in the ZIP format's own code page,
    // whatever system made the archive.
    if (archive_read_set_options(reader_.get(), "zip:hdrcharset=CP437") != ARCHIVE_OK)
      throw archive_error(reader_.error());
    if (archive_read_open_filename(reader_.get(), archive_path_.c_str(), kCopyBufferSize) !=
        ARCHIVE_OK) {
      if (is_empty_zip(archive_path_)) return;
      throw archive_error(reader_.error());
    }
    for (std::size_t number = 1;; ++number) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_.get(), &entry);
      if (status == ARCHIVE_EOF) return;
      const std::string name = name_of(entry, number);
      // A warning here is a header that disagrees with the central
      // directory: the entry is damaged.
      if (status != ARCHIVE_OK) throw entry_error(name, reader_.error());
      extract_entry(entry, name);
    }
  }

 private:
  ArchiveError archive_error(const std::string& reason) const {
    return ArchiveError("extract " + archive_path_ + ": " + reason);
  }

  ArchiveError entry_error(const std::string& name, const std::string& reason) const {
    return ArchiveError("extract " + archive_path_ + ": entry \"" + name + "\": " + reason);
  }

  static std::string name_of(archive_entry* entry, std::size_t number) {
    const char* name = entry ? archive_entry_pathname_utf8(entry) : nullptr;
    if (!name && entry) name = archive_entry_pathname(entry);
    return name ? name : "number " + std::to_string(number);
  }

  void extract_entry(archive_entry* entry, const std::string& name) {
    if (archive_entry_is_encrypted(entry)) throw entry_error(name, "the entry is encrypted");
    const std::string method = method_of(reader_.get());
    if (!is_readable_method(method))
      throw entry_error(name, "unsupported compression method \"" + method + "\"");

    const std::vector<std::string> components = safe_components(name);
    // A name made only of prefixes, dots and separators names no file.
    if (components.empty()) return;
    fs::path target = folder_;
    for (const std::string& component : components) target /= path_from_utf8(component);
    if (!lies_inside(target, folder_))
      throw entry_error(name, "would be written outside " + utf8_from_path(folder_));

    make_parent_folders(name, components);
    switch (kind_of(entry, name)) {
      case EntryKind::kFolder:
        make_folder(name, target);
        return;
      case EntryKind::kFile:
        write_file(name, target);
        keep_executable(name, target, entry);
        return;
      case EntryKind::kLink:
        // Never created as a link: its stored data, the link's target, becomes
        // the content of a regular file.
        write_link_as_file(name, target, entry);
        return;
      case EntryKind::kOther:
        // A device, pipe or socket entry: the library hands out no data for
        // these, so only an empty one can be written as the file it stores.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
          throw entry_error(name, "the data of a device, pipe or socket entry cannot be read");
        write_file(name, target);
        return;
    }
  }

  // The folders between the target folder and the entry. The target folder
  // itself is made on the first entry, so an empty archive leaves none.
  void make_parent_folders(const std::string& name, const std::vector<std::string>& components) {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error)
      throw entry_error(name,
                        "cannot make folder " + utf8_from_path(folder_) + ": " + error.message());
    fs::path folder = folder_;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      folder /= path_from_utf8(components[i]);
      make_folder(name, folder);
    }
  }

  // Makes `path` a folder unless it is one. Whatever else is there (a file,
  // or a link that could lead outside) is left alone and is an error.
  void make_folder(const std::string& name, const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::directory) return;
    if (status.type() != fs::file_type::not_found)
      throw entry_error(name, utf8_from_path(path) + " exists and is not a folder");
    fs::create_directory(path, error);
    if (error)
      throw entry_error(name,
                        "cannot make folder " + utf8_from_path(path) + ": " + error.message());
  }

  // Removes what is at `path` so that a new file takes its place: the new
  // file never writes through a link or into another name of a shared file.
  void clear_place_for_file(const std::string& name, const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return;
    if (status.type() == fs::file_type::directory)
      throw entry_error(name, utf8_from_path(path) + " exists and is a folder");
    fs::remove(path, error);
    if (error)
      throw entry_error(name, "cannot replace " + utf8_from_path(path) + ": " + error.message());
  }

  std::ofstream open_for_writing(const std::string& name, const fs::path& path) {
    clear_place_for_file(name, path);
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw write_error(name, path);
    return out;
  }

  ArchiveError write_error(const std::string& name, const fs::path& path) const {
    const std::string reason = errno != 0 ? std::strerror(errno) : "write failed";
    return entry_error(name, "cannot write " + utf8_from_path(path) + ": " + reason);
  }

  void finish(const std::string& name, const fs::path& path, std::ofstream& out) const {
    out.close();
    if (out.fail()) throw write_error(name, path);
  }

  void write_file(const std::string& name, const fs::path& path) {
    std::ofstream out = open_for_writing(name, path);
    for (;;) {
      // A bad CRC comes back as a warning; it is as fatal as any other.
      const la_ssize_t size = archive_read_data(reader_.get(), buffer_.data(), buffer_.size());
      if (size == 0) break;
      if (size < 0) throw entry_error(name, reader_.error());
      errno = 0;
      if (!out.write(buffer_.data(), static_cast<std::streamsize>(size)))
        throw write_error(name, path);
    }
    finish(name, path, out);
  }

  // A program of the release stays startable where the system marks
  // programs (the stored execute bits; Windows has none to keep). No other
  // stored permission is applied.
  void keep_executable(const std::string& name, const fs::path& path, archive_entry* entry) {
    const auto execute = static_cast<fs::perms>(archive_entry_perm(entry) & 0111);
    if (execute == fs::perms::none) return;
    std::error_code error;
    fs::permissions(path, execute, fs::perm_options::add, error);
    if (error)
      throw entry_error(name, "cannot mark " + utf8_from_path(path) + " executable: " +
                                  error.message());
  }

  void write_link_as_file(const std::string& name, const fs::path& path, archive_entry* entry) {
    const char* link_target = archive_entry_symlink(entry);
    const std::string content = link_target ? link_target : "";
    std::ofstream out = open_for_writing(name, path);
    errno = 0;
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())))
      throw write_error(name, path);
    finish(name, path, out);
  }

  std::string archive_path_;
  fs::path folder_;
  std::vector<char> buffer_;
  Utf8LocaleForThisThread utf8_names_;
  ArchiveReader reader_;
};

}  // namespace

void extract_zip(const std::string& archive_path, const std::string& folder) {
  Extraction(archive_path, folder).run();
}

}  // namespace platform
