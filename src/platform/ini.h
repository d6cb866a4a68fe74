#pragma once
// A reader for INI configuration files.
//
// The form, line by line (blanks are spaces, tabs, vertical tabs and form
// feeds; lines end at "\n", "\r\n" or "\r"):
// - A line whose first non-blank character is '#' or ';' is a comment. A line
//   of blanks only is empty. Neither ends a continued value (below).
// - "[name]" (blanks around the brackets allowed, none dropped inside them)
//   begins the section `name`. Section names match exactly, letter case
//   included. "DEFAULT" is no section of its own: its keys are found in every
//   section, unless the section sets the key itself.
// - "key = value" or "key: value" sets a key of the current section: the
//   first '=' or ':' ends the key, blanks around key and value are dropped,
//   and everything else on the line belongs to the value ('#' and ';'
//   included; there are no comments at the end of a line). Key names match
//   regardless of the case of the letters A-Z; other characters match
//   exactly.
// - A line indented deeper than the key line above it continues that key's
//   value: the value is the lines, each without its surrounding blanks,
//   joined by "\n"; empty lines between them are kept, empty lines at the
//   end dropped.
//
// The file is an error when a line other than a comment or an empty line
// stands before the first section header, when a section other than
// "DEFAULT" occurs twice, or when a key occurs twice in one section (the
// case of letters aside, also with equal values); these are reported at the
// line where they occur. Lines that are none of the above are collected and
// reported together once the whole file has been read.
//
// Percent signs in values, applied when a value is looked up: "%%" reads as
// one '%'; "%(name)s" reads as the value of key `name` (any case) of the same
// section or of "DEFAULT", itself with this rule applied; any other '%' is an
// error. A key that refers to itself, directly or through other keys, is an
// error, and so are references nested more than kMaxReferenceDepth deep.
//
// Every error is an IniError whose text names the file and, where they
// apply, the section, the key and the line number. It never holds a value
// or a line of the file: values may hold passwords (a proxy address), and
// these texts end up in log files.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A file that breaks the INI form or cannot be decoded, a section or key
/// that is not there, or a value that the percent rule does not allow.
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The sections and keys of one INI file, read whole; lookups do not touch
/// the file again.
class IniFile {
 public:
  /// How deeply "%(name)s" references may nest below the value looked up.
  static constexpr int kMaxReferenceDepth = 10;

  /// Reads the file `path` (UTF-8) and decodes it from the system's ANSI code
  /// page (decode_system_text). A file that does not exist or cannot be
  /// opened or read yields an IniFile without sections, not an error. A file
  /// that breaks the form or cannot be decoded throws IniError.
  static IniFile read(const std::string& path);

  /// As read(path), decoding from `encoding_name` (see decode_text()).
  static IniFile read(const std::string& path, const std::string& encoding_name);

  /// Reads `text` (UTF-8) as the content of a file; errors name `file_name`.
  static IniFile parse(std::string_view text, const std::string& file_name);

  /// The file name that errors give.
  const std::string& file_name() const { return file_name_; }

  /// False when the file did not exist or could not be opened or read.
  bool file_was_read() const { return file_was_read_; }

  /// True when the file has a section `section` (exact name). Always false
  /// for "DEFAULT", which is no section of its own.
  bool has_section(const std::string& section) const;

  /// The value of `key` in `section`, or in "DEFAULT" when `section` does not
  /// set it, with the percent rule applied. `section` "DEFAULT" reads the
  /// defaults alone. Throws IniError when the section or the key is missing,
  /// or when the value breaks the percent rule.
  std::string value(const std::string& section, const std::string& key) const;

 private:
  struct Entry {
    std::string section;  // where it was set: a section's name or "DEFAULT"
    std::string key;      // as written
    std::string raw_value;
    int line = 0;
  };
  struct Section {
    std::string name;
    int line = 0;
    std::map<std::string, Entry> entries;  // by key with A-Z folded to a-z
  };

  explicit IniFile(std::string file_name);

  const Section* find_section(const std::string& section) const;
  const Entry* find_entry(const Section& section, const std::string& folded_key) const;
  void expand(const Section& section, const Entry& entry, std::vector<const Entry*>& chain,
              std::string& out) const;
  IniError value_error(const Section& section, const Entry& entry,
                       const std::vector<const Entry*>& chain, const std::string& fault) const;

  std::string file_name_;
  bool file_was_read_ = false;
  std::map<std::string, Section> sections_;
  Section defaults_;

  friend class IniParser;
};

}  // namespace platform
