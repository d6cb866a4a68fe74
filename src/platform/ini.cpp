/*
 * Reads an INI file's bytes, decodes them to UTF-8 text, and hands that text to IniParser, which
 * walks the lines once and fills the sections and the defaults of an IniFile. A lookup through
 * value() finds the section, then the entry by case-folded key in that section or else in the
 * defaults, and expands percent references recursively. The expansion keeps a chain of the entries
 * being expanded, which catches loops, bounds the depth and lets errors name the key first asked
 * for. Form errors throw at their line while parsing; malformed lines are gathered and thrown
 * together after the last line.
 */
#include "platform/ini.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/text_decoding.h"

namespace platform {

namespace {

constexpr const char* kDefaultSection = "DEFAULT";
constexpr std::string_view kBlanks = " \t\v\f";

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Key names compare regardless of the case of A-Z only: folding other
// letters would need the locale's tables, and key names are ASCII in practice.
std::string fold_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string in_quotes(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string at_line(const std::string& file_name, int line) {
  return file_name + ", line " + std::to_string(line);
}

// Splits at "\n", "\r\n" and "\r"; a line break at the very end opens no
// further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // "\r\n" counts as one break: for "a\r\nb", end is 1, start becomes 2 and then 3, giving "a"
    // and "b" rather than "a", "" and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The number of the line that holds the byte at `offset`, which is no line
// break.
int line_of_offset(std::string_view bytes, std::size_t offset) {
  return static_cast<int>(split_lines(bytes.substr(0, offset + 1)).size());
}

// The whole content of the file, or nothing when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::string& path) {
  // A path made from char8_t text is UTF-8 on every system; one made from
  // char text would be taken in the ANSI code page on Windows.
  const std::u8string utf8_path(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(utf8_path), std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  // The last, partial block makes read() fail but still sets gcount(), so the test on gcount()
  // appends that tail; the loop ends on the first read that yields no bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;  // a folder, or a failing disk
  return bytes;
}

}  // namespace

// Turns the lines of one file into the sections of an IniFile.
class IniParser {
 public:
  explicit IniParser(IniFile& file) : file_(file) {}

  void parse(std::string_view text) {
    int number = 0;
    for (std::string_view line : split_lines(text)) {
      ++number;
      parse_line(line, number);
    }
    // All other form errors have already thrown at their own line; malformed lines are thrown only
    // here, so one error lists every one of them.
    if (!malformed_lines_.empty()) throw malformed_error();
    // Empty lines at the end of a value were kept in case more followed.
    for (auto& [name, section] : file_.sections_) drop_trailing_line_breaks(section);
    drop_trailing_line_breaks(file_.defaults_);
  }

 private:
  void parse_line(std::string_view line, int number) {
    const std::string_view content = trim(line);
    // Comments are tested before empty lines so that they neither add a line break to a continued
    // value nor end it; value_ stays set across them.
    if (!content.empty() && (content.front() == '#' || content.front() == ';')) return;
    if (content.empty()) {
      // The break is added on trust: "k = a", an empty line and "  b" give "a\n\nb", while empty
      // lines with nothing after them are cut off in parse().
      if (value_ != nullptr) *value_ += '\n';
      return;
    }
    // Never npos here, since content is not empty; each blank character counts as one step of
    // indentation, a tab included.
    const std::size_t indent = line.find_first_not_of(kBlanks);
    // Only a deeper indent than the key line continues it; a line at the same or a shallower
    // indent is read anew below.
    if (value_ != nullptr && indent > key_indent_) {
      *value_ += '\n';
      value_->append(content);
      return;
    }
    key_indent_ = indent;
    value_ = nullptr;
    // The size test keeps "[]" from being a header; it then falls through to the key checks.
    // Blanks inside the brackets stay in the name, so "[ a ]" names " a ".
    if (content.size() > 2 && content.front() == '[' && content.back() == ']') {
      begin_section(std::string(content.substr(1, content.size() - 2)), number);
      return;
    }
    if (section_ == nullptr) {
      throw IniError(at_line(file_.file_name_, number) +
                     ": a line that is not a comment stands before the first section header");
    }
    // The first of either sign splits the line, so "a:b=c" gives key "a" and value "b=c".
    const std::size_t separator = content.find_first_of("=:");
    const std::string_view key =
        separator == std::string_view::npos ? std::string_view() : trim(content.substr(0, separator));
    // No separator at all, or only blanks before it, makes the line malformed.
    if (key.empty()) {
      malformed_lines_.push_back(number);
      // Lines indented below it are read as part of it, so that no part of
      // a value is taken for a key.
      value_ = &discarded_;
      return;
    }
    // When the separator ends the line, substr() gets the size as its start and returns an empty
    // value.
    add_key(key, trim(content.substr(separator + 1)), number);
  }

  void begin_section(const std::string& name, int number) {
    // A DEFAULT header may appear more than once; each one adds to the same defaults_, so a key
    // repeated across them still throws in add_key().
    if (name == kDefaultSection) {
      section_ = &file_.defaults_;
      return;
    }
    const auto [it, inserted] = file_.sections_.try_emplace(name);
    if (!inserted) {
      throw IniError(at_line(file_.file_name_, number) + ": section " + in_quotes(name) +
                     " occurs a second time (first at line " + std::to_string(it->second.line) +
                     ")");
    }
    it->second.name = name;
    it->second.line = number;
    section_ = &it->second;
  }

  void add_key(std::string_view key, std::string_view value, int number) {
    // Folding before inserting makes "Name" and "NAME" the same key, so the second one throws.
    const auto [it, inserted] = section_->entries.try_emplace(fold_case(key));
    if (!inserted) {
      throw IniError(at_line(file_.file_name_, number) + ": key " + in_quotes(key) +
                     " occurs a second time in section " + in_quotes(section_->name) +
                     " (first at line " + std::to_string(it->second.line) + ")");
    }
    IniFile::Entry& entry = it->second;
    // For the defaults this is "DEFAULT", because the IniFile constructor names defaults_ so.
    entry.section = section_->name;
    entry.key = std::string(key);
    entry.raw_value = std::string(value);
    entry.line = number;
    // Deeper-indented lines that follow now extend this raw value.
    value_ = &entry.raw_value;
  }

  IniError malformed_error() const {
    std::string lines;
    for (int number : malformed_lines_) {
      lines += (lines.empty() ? "" : ", ") + std::to_string(number);
    }
    const bool one = malformed_lines_.size() == 1;
    return IniError(file_.file_name_ + (one ? ", line " : ", lines ") + lines + ": " +
                    (one ? "this line is" : "these lines are") +
                    " neither a comment, a section header nor a key with '=' or ':'");
  }

  static void drop_trailing_line_breaks(IniFile::Section& section) {
    for (auto& [key, entry] : section.entries) {
      std::string& value = entry.raw_value;
      // A value of line breaks only makes find_last_not_of() return npos, and npos + 1 wraps to 0,
      // so the whole value is erased.
      value.erase(value.find_last_not_of('\n') + 1);
    }
  }

  IniFile& file_;
  IniFile::Section* section_ = nullptr;
  std::string* value_ = nullptr;  // the value that deeper-indented lines continue
  std::size_t key_indent_ = 0;
  // Takes the lines that continue a malformed line; it is never read.
  std::string discarded_;
  std::vector<int> malformed_lines_;
};

IniFile::IniFile(std::string file_name) : file_name_(std::move(file_name)) {
  defaults_.name = kDefaultSection;
}

IniFile IniFile::read(const std::string& path) {
  return read(path, system_encoding_name());
}

IniFile IniFile::read(const std::string& path, const std::string& encoding_name) {
  const std::optional<std::string> bytes = read_bytes(path);
  // An unreadable file yields an IniFile with no sections and file_was_read_ false; value() then
  // adds that to its error text.
  if (!bytes) return IniFile(path);
  std::string text;
  try {
    text = decode_text(*bytes, encoding_name);
  } catch (const DecodeError& error) {
    // The line number is counted in the undecoded bytes, at the offset where decoding failed.
    const std::string where = error.offset() == DecodeError::kNoOffset
                                  ? path
                                  : at_line(path, line_of_offset(*bytes, error.offset()));
    throw IniError(where + ": cannot be decoded: " + error.what());
  }
  return parse(text, path);
}

IniFile IniFile::parse(std::string_view text, const std::string& file_name) {
  IniFile file(file_name);
  // Also set for text given straight to parse(), so only read() produces an IniFile marked as
  // unread.
  file.file_was_read_ = true;
  IniParser(file).parse(text);
  return file;
}

bool IniFile::has_section(const std::string& section) const {
  // Only named sections are in sections_; the defaults are kept apart.
  return sections_.count(section) != 0;
}

const IniFile::Section* IniFile::find_section(const std::string& section) const {
  if (section == kDefaultSection) return &defaults_;
  const auto it = sections_.find(section);
  return it == sections_.end() ? nullptr : &it->second;
}

const IniFile::Entry* IniFile::find_entry(const Section& section,
                                          const std::string& folded_key) const {
  // The section's own entries are searched first, so a key it sets hides the same key in DEFAULT.
  for (const Section* place : {&section, &defaults_}) {
    const auto it = place->entries.find(folded_key);
    if (it != place->entries.end()) return &it->second;
  }
  return nullptr;
}

std::string IniFile::value(const std::string& section, const std::string& key) const {
  const Section* found_section = find_section(section);
  if (found_section == nullptr) {
    throw IniError(file_name_ + ": no section " + in_quotes(section) +
                   (file_was_read_ ? "" : " (the file does not exist or cannot be read)"));
  }
  const Entry* entry = find_entry(*found_section, fold_case(key));
  if (entry == nullptr) {
    throw IniError(file_name_ + ": no key " + in_quotes(key) + " in section " + in_quotes(section));
  }
  // The chain starts empty; expand() pushes this entry first, which is why value_error() reads the
  // key asked for from chain.front().
  std::vector<const Entry*> chain;
  std::string out;
  expand(*found_section, *entry, chain, out);
  return out;
}

// Appends the value of `entry` to `out`, references replaced. `chain` holds
// the entries whose values are being expanded, the one looked up first.
void IniFile::expand(const Section& section, const Entry& entry,
                     std::vector<const Entry*>& chain, std::string& out) const {
  chain.push_back(&entry);
  const std::string& raw = entry.raw_value;
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t percent = raw.find('%', at);
    out.append(raw, at, percent == std::string::npos ? std::string::npos : percent - at);
    if (percent == std::string::npos) break;
    // A '%' as the last character gets '\0' here and so fails the check below as well.
    const char next = percent + 1 < raw.size() ? raw[percent + 1] : '\0';
    if (next == '%') {
      out += '%';
      at = percent + 2;
      continue;
    }
    // For "%(home)s/bin": percent is 0 and close is 6, so the name is "home" and reading goes on
    // at 8. An empty name "%()s" has close == percent + 2 and is refused.
    const std::size_t close = next == '(' ? raw.find(')', percent + 2) : std::string::npos;
    if (close == std::string::npos || close == percent + 2 || close + 1 >= raw.size() ||
        raw[close + 1] != 's') {
      throw value_error(section, entry, chain, "has a '%' that is neither \"%%\" nor \"%(name)s\"");
    }
    // The name is folded but not trimmed, and it is looked up in the section being read, not in
    // the one where this entry was set: a DEFAULT value may therefore take a key from whichever
    // section asks.
    const Entry* referred =
        find_entry(section, fold_case(std::string_view(raw).substr(percent + 2, close - percent - 2)));
    if (referred == nullptr) {
      throw value_error(section, entry, chain,
                        "refers to a key that is in neither section " + in_quotes(section.name) +
                            " nor " + in_quotes(kDefaultSection));
    }
    // Entries are compared by address; any entry still being expanded counts as a loop.
    if (std::find(chain.begin(), chain.end(), referred) != chain.end()) {
      throw value_error(section, entry, chain, "refers to itself, directly or through other keys");
    }
    // The entry looked up sits at depth 0 with a chain of size 1, so references reach down to
    // depth 10 and the one that would go to depth 11 throws.
    if (chain.size() > static_cast<std::size_t>(kMaxReferenceDepth)) {
      throw value_error(section, entry, chain,
                        "nests references deeper than " + std::to_string(kMaxReferenceDepth) +
                            " levels");
    }
    expand(section, *referred, chain, out);
    // Skips the ")s" after the name.
    at = close + 2;
  }
  // Popping ends the entry's place in the chain, so one key may be referred to twice side by side,
  // as in "%(a)s%(a)s", without counting as a loop.
  chain.pop_back();
}

IniError IniFile::value_error(const Section& section, const Entry& entry,
                              const std::vector<const Entry*>& chain,
                              const std::string& fault) const {
  // The line and the section are those where the faulty value was set; the value itself is never
  // put in the text.
  std::string text = at_line(file_name_, entry.line) + ": the value of key " + in_quotes(entry.key) +
                     " in section " + in_quotes(entry.section) + " " + fault;
  const Entry& looked_up = *chain.front();
  // When the fault lies in a referred value, the text also names the key that was asked for and
  // the section it was read for.
  if (&looked_up != &entry) {
    text += " (reading key " + in_quotes(looked_up.key) + " for section " + in_quotes(section.name) +
            ")";
  }
  return IniError(text);
}

}  // namespace platform
