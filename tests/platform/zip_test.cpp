/*
 * Tests platform::extract_zip with real archives built by a Python script, then checks what lands
 * in the output folder. write_archive hex-encodes each Entry into a description file, writes the
 * script beside it and runs python3. The script writes the archive with zipfile, then patches
 * header fields for faults no writer makes. The ExtractZip fixture gives each test a scratch
 * folder holding master.zip and the output folder update_temp. expect_failure also checks that a
 * failed extraction names the archive and the entry and leaves the archive's bytes unchanged.
 * Cases cover compression methods, execute bits, name sanitising, links and pipes, collisions with
 * existing files, and damaged or foreign input.
 */
#include "platform/zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Writes the archives these tests read, with Python's zipfile module, which
// writes stored, deflate, bzip2 and LZMA entries. Faults that no writer
// makes on purpose (a wrong CRC, an encryption flag, another method, a name
// in code page 437) are patched into the finished archive's headers.
constexpr const char* kArchiveWriter = R"PY(
import lzma, stat, struct, sys, zipfile, zlib

METHODS = {'stored': zipfile.ZIP_STORED, 'deflate': zipfile.ZIP_DEFLATED,
           'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}
archive_path, description = sys.argv[1], sys.argv[2]
entries = [dict(f.split('=', 1) for f in line.split()) for line in open(description)]
patches, renames, offsets = [], [], []
with zipfile.ZipFile(archive_path, 'w') as z:
    for index, e in enumerate(entries):
        name = bytes.fromhex(e['name']).decode('utf-8')
        data = bytes.fromhex(e['data'])
        if 'cp437' in e:
            encoded = name.encode('cp437')
            name = '#' * len(encoded)
            renames.append((name.encode(), encoded))
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        kind = e['kind']
        if kind == 'folder':
            info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        elif kind in ('link', 'device', 'fifo'):
            info.create_system = 3
            mode = {'link': stat.S_IFLNK, 'device': stat.S_IFCHR, 'fifo': stat.S_IFIFO}[kind]
            info.external_attr = (mode | 0o777) << 16
        else:
            info.external_attr = (stat.S_IFREG | (0o755 if 'executable' in e else 0o644)) << 16
        if e['method'] == 'xz':
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, lzma.compress(data, format=lzma.FORMAT_XZ))
            patches += [(index, 'method', 95), (index, 'crc', zlib.crc32(data)),
                        (index, 'size', len(data))]
        else:
            info.compress_type = METHODS[e['method']]
            z.writestr(info, data)
        if 'method_id' in e:
            patches.append((index, 'method', int(e['method_id'])))
        if 'encrypted' in e:
            patches.append((index, 'flags', 1))
        if 'bad_crc' in e:
            patches.append((index, 'crc', zlib.crc32(data) ^ 0xFFFF))
        offsets.append(info.header_offset)

raw = bytearray(open(archive_path, 'rb').read())
end = raw.rfind(b'PK\x05\x06')
count, = struct.unpack_from('<H', raw, end + 10)
directory, = struct.unpack_from('<I', raw, end + 16)
central = []
for _ in range(count):
    central.append(directory)
    n, x, c = struct.unpack_from('<HHH', raw, directory + 28)
    directory += 46 + n + x + c
# Field offsets in the local header and in the central directory record.
FIELDS = {'flags': (6, 8, 'H'), 'method': (8, 10, 'H'), 'crc': (14, 16, 'I'), 'size': (22, 24, 'I')}
for index, field, value in patches:
    local, in_central, form = FIELDS[field]
    for at in (offsets[index] + local, central[index] + in_central):
        if field == 'flags':
            value |= struct.unpack_from('<' + form, raw, at)[0]
        struct.pack_into('<' + form, raw, at, value)
for placeholder, encoded in renames:
    raw = raw.replace(placeholder, encoded)
open(archive_path, 'wb').write(bytes(raw))
)PY";

// One archive entry as written into the description file; each field becomes a key=value word of
// its line.
struct Entry {
  std::string name;
  std::string data;
  std::string method = "stored";  // stored, deflate, bzip2, lzma, xz
  std::string kind = "file";      // file, folder, link, device, fifo
  // The script checks each fault by the presence of its key alone, except method_id, whose number
  // is written into the method field of both headers.
  std::string faults = "";        // encrypted=1 bad_crc=1 method_id=N cp437=1
};

// Hex lets names and data hold blanks, newlines or any byte inside the one-line, blank-separated
// description; e.g. "A\n" becomes "410a", read back by Python's bytes.fromhex.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    // High nibble first, giving two lowercase digits per byte.
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

void write_archive(const TempDir& scratch, const fs::path& archive,
                   const std::vector<Entry>& entries) {
  // Both files go into the scratch folder, so MakesEveryNameSafeInsideTheFolder expects them among
  // the names beside the output folder.
  const fs::path script = scratch / "write_archive.py";
  const fs::path description = scratch / "entries.txt";
  write_file(script, kArchiveWriter);
  std::string lines;
  for (const Entry& e : entries) {
    // An empty faults field leaves a trailing blank, which Python's split() ignores.
    lines += "name=" + hex(e.name) + " data=" + hex(e.data) + " method=" + e.method +
             " kind=" + e.kind + " " + e.faults + "\n";
  }
  write_file(description, lines);
  const std::string command =
      "python3 '" + script.string() + "' '" + archive.string() + "' '" + description.string() + "'";
  // ASSERT in this helper returns only from the helper; the caller goes on with the test already
  // marked failed.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every file below `folder`, by relative path with '/', mapped to its content.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // Links are skipped even when they point at a regular file, so a planted link never counts as
    // an extracted file.
    if (item.is_symlink() || !item.is_regular_file()) continue;
    // generic_string gives '/' separators on every platform, matching the expected keys.
    files[item.path().lexically_relative(folder).generic_string()] = read_file(item.path());
  }
  return files;
}

// scratch_ is declared before archive_ and out_, so it exists when their initialisers build paths
// from it.
class ExtractZip : public ::testing::Test {
 protected:
  // Extracts an archive of `entries` into "out" below the scratch folder.
  void extract(const std::vector<Entry>& entries) {
    write_archive(scratch_, archive_, entries);
    platform::extract_zip(archive_.string(), out_.string());
  }

  // Expects extracting `entries` to fail with an error naming the archive and
  // `entry`, without changing the archive.
  void expect_failure(const std::vector<Entry>& entries, const std::string& entry,
                      const std::string& what) {
    write_archive(scratch_, archive_, entries);
    // Taken before extraction so any write to the archive shows in the comparison after the catch.
    const std::string before = read_file(archive_);
    try {
      platform::extract_zip(archive_.string(), out_.string());
      ADD_FAILURE() << what << ": extracted without an error";
    } catch (const platform::ArchiveError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(archive_.string()), std::string::npos) << what << ": " << text;
      // The entry must appear in double quotes, spelled as it is named in the archive.
      EXPECT_NE(text.find("\"" + entry + "\""), std::string::npos) << what << ": " << text;
    }
    EXPECT_EQ(read_file(archive_), before) << what;
  }

  TempDir scratch_;
  fs::path archive_ = scratch_ / "master.zip";
  fs::path out_ = scratch_ / "update_temp";
};

TEST_F(ExtractZip, ExtractsEveryMethodIntoNestedFolders) {
  std::string large;
  // About 300 KiB of varied numbers; e.g. i=1 appends "7919,". This keeps the data from shrinking
  // to a short run of one repeated byte.
  for (int i = 0; large.size() < 300 * 1024; ++i) large += std::to_string(i * 7919 % 104729) + ",";
  extract({
      {"release/", "", "stored", "folder"},
      {"release/stored.txt", "stored content"},
      {"release/deep/er/deflate.txt", "deflated " + std::string(1000, 'd'), "deflate"},
      {"release/bzip2.txt", "bzip2 " + std::string(1000, 'b'), "bzip2"},
      {"release/lzma.txt", "lzma " + std::string(1000, 'l'), "lzma"},
      {"release/large.bin", large, "deflate"},
      {"release/empty/", "", "stored", "folder"},
      {"release/empty.txt", ""},
  });
  // Folder entries produce no files here; the empty folder is checked on its own below.
  EXPECT_EQ(files_below(out_),
            (std::map<std::string, std::string>{
                {"release/stored.txt", "stored content"},
                {"release/deep/er/deflate.txt", "deflated " + std::string(1000, 'd')},
                {"release/bzip2.txt", "bzip2 " + std::string(1000, 'b')},
                {"release/lzma.txt", "lzma " + std::string(1000, 'l')},
                {"release/large.bin", large},
                {"release/empty.txt", ""},
            }));
  EXPECT_TRUE(fs::is_directory(out_ / "release/empty"));
}

// A program of the release must stay startable where the system marks
// programs; nothing else of the stored permissions is applied.
TEST_F(ExtractZip, KeepsTheExecuteBitsOfPrograms) {
  extract({
      {"release/main.exe", "program", "deflate", "file", "executable=1"},
      {"release/data.txt", "data"},
  });
  const auto execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // All three execute bits are required, not only the owner's.
  EXPECT_EQ(fs::status(out_ / "release/main.exe").permissions() & execute, execute);
  // An entry stored with mode 0644 must get no execute bit at all.
  EXPECT_EQ(fs::status(out_ / "release/data.txt").permissions() & execute, fs::perms::none);
}

// Each name lands at a path inside the folder, or nowhere when nothing of
// it is left; nothing appears beside the folder.
TEST_F(ExtractZip, MakesEveryNameSafeInsideTheFolder) {
  // The expectations require drive letters, server and share parts, '.' and '..' components and
  // empty components to be dropped, never resolved. Backslashes separate like slashes, each of the
  // characters :<>|"?* becomes '_', and trailing dots are cut. E.g. "..../...hidden" loses its
  // all-dot component but keeps "...hidden".
  const struct {
    std::string name;
    std::string lands_at;  // empty: skipped
  } cases[] = {
      {"/absolute/file.txt", "absolute/file.txt"},
      {"C:\\Windows\\drive.txt", "Windows/drive.txt"},
      {"D:relative.txt", "relative.txt"},
      {"C:/forward/drive.txt", "forward/drive.txt"},
      {"\\\\server\\share\\network\\share.txt", "network/share.txt"},
      {"//server/share/forward-share.txt", "forward-share.txt"},
      {"../../climb/./up.txt", "climb/up.txt"},
      {"inner/../../../not-resolved.txt", "inner/not-resolved.txt"},
      {"..\\..\\backslash\\climb.txt", "backslash/climb.txt"},
      {"mixed\\sep/arators.txt", "mixed/sep/arators.txt"},
      {"double//slash.txt", "double/slash.txt"},
      {"odd:<>|\"?*.txt", "odd_______.txt"},
      {"trailing.../dots.txt...", "trailing/dots.txt"},
      {"..../...hidden", "...hidden"},
      {"\xc3\xbcmlaut/caf\xc3\xa9.txt", "\xc3\xbcmlaut/caf\xc3\xa9.txt"},
      {"../", ""},
      {"C:", ""},
      {"\\\\server\\share", ""},
      {"./.../", ""},
  };
  std::vector<Entry> entries;
  std::map<std::string, std::string> expected;
  for (const auto& c : cases) {
    // Each content names its source entry, so a file shows which archive name produced it.
    entries.push_back({c.name, "from " + c.name});
    // Names that reduce to nothing add no expectation, so they must leave no file.
    if (!c.lands_at.empty()) expected[c.lands_at] = "from " + c.name;
  }
  extract(entries);
  EXPECT_EQ(files_below(out_), expected);
  // Lists the scratch folder itself, so anything written beside update_temp by a climbing name
  // appears as an extra name.
  std::set<std::string> beside;
  for (const auto& item : fs::directory_iterator(scratch_.path()))
    beside.insert(item.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"master.zip", "update_temp", "write_archive.py",
                                           "entries.txt"}));
}

TEST_F(ExtractZip, ReadsNamesWithoutTheUtf8FlagAsCodePage437) {
  // The script writes the name's code page 437 bytes without the UTF-8 flag; the expected UTF-8
  // name shows they are converted on extraction.
  extract({{"caf\xc3\xa9.txt", "old name", "stored", "file", "cp437=1"}});
  EXPECT_EQ(files_below(out_),
            (std::map<std::string, std::string>{{"caf\xc3\xa9.txt", "old name"}}));
}

// A link entry is written as a file holding the link's target, so a later
// entry cannot be routed through it to a place outside the folder; a
// pipe entry, as the empty file it stores.
TEST_F(ExtractZip, WritesLinkAndPipeEntriesAsRegularFiles) {
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  // The last entry must fail because "escape" is by then a plain file; the three entries before it
  // are still written.
  expect_failure({{"link.txt", "../../etc/passwd", "stored", "link"},
                  {"pipe", "", "stored", "fifo"},
                  {"escape", outside.string(), "deflate", "link"},
                  {"escape/planted.txt", "planted"}},
                 "escape/planted.txt", "file below a link entry");
  EXPECT_EQ(fs::symlink_status(out_ / "link.txt").type(), fs::file_type::regular);
  EXPECT_EQ(read_file(out_ / "link.txt"), "../../etc/passwd");
  EXPECT_EQ(fs::symlink_status(out_ / "escape").type(), fs::file_type::regular);
  EXPECT_EQ(read_file(out_ / "escape"), outside.string());
  EXPECT_EQ(fs::symlink_status(out_ / "pipe").type(), fs::file_type::regular);
  EXPECT_EQ(read_file(out_ / "pipe"), "");
  // Nothing may reach the folder that the "escape" link entry names.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ExtractZip, KeepsOtherFilesAndReplacesFilesOfTheSamePath) {
  write_file(out_ / "leftover.txt", "from an earlier run");
  // The longer old content shows the new file is truncated, not overwritten in place.
  write_file(out_ / "release/same.txt", "a longer content from an earlier run");
  const fs::path victim = scratch_ / "victim.txt";
  write_file(victim, "must stay");
  // An existing link at an entry's path must be replaced by a file, not written through to its
  // target.
  fs::create_symlink(victim, out_ / "release/linked.txt");

  extract({{"release/same.txt", "new"}, {"release/linked.txt", "new file"}});

  EXPECT_EQ(files_below(out_), (std::map<std::string, std::string>{
                                   {"leftover.txt", "from an earlier run"},
                                   {"release/same.txt", "new"},
                                   {"release/linked.txt", "new file"},
                               }));
  EXPECT_EQ(fs::symlink_status(out_ / "release/linked.txt").type(), fs::file_type::regular);
  // The link's former target keeps its content.
  EXPECT_EQ(read_file(victim), "must stay");
}

TEST_F(ExtractZip, DamagedOrUnreadableEntryIsAnErrorAfterTheEntriesBeforeIt) {
  const std::string data = "content of the entry " + std::string(200, 'x');
  const struct {
    const char* what;
    Entry bad;
  } cases[] = {
      {"bad CRC, stored", {"bad/stored.txt", data, "stored", "file", "bad_crc=1"}},
      {"bad CRC, deflate", {"bad/deflate.txt", data, "deflate", "file", "bad_crc=1"}},
      {"bad CRC, bzip2", {"bad/bzip2.txt", data, "bzip2", "file", "bad_crc=1"}},
      {"bad CRC, LZMA", {"bad/lzma.txt", data, "lzma", "file", "bad_crc=1"}},
      {"encrypted", {"bad/encrypted.txt", data, "stored", "file", "encrypted=1"}},
      {"xz, a method not among the four", {"bad/xz.txt", data, "xz"}},
      {"imploded, a method no reader here knows",
       {"bad/implode.txt", data, "stored", "file", "method_id=6"}},
      // The library hands out no data of a device entry: not written empty.
      {"device with data", {"bad/device", data, "stored", "device"}},
  };
  for (const auto& c : cases) {
    // Each case starts without an output folder, so nothing from an earlier case is found.
    fs::remove_all(out_);
    // The bad entry sits between two good ones: the first must exist and the last must not, so
    // entries are extracted in archive order and extraction stops at the first failure.
    expect_failure({{"first/good.txt", "good"}, c.bad, {"after.txt", "after"}}, c.bad.name, c.what);
    EXPECT_EQ(read_file(out_ / "first/good.txt"), "good") << c.what;
    EXPECT_FALSE(fs::exists(out_ / "after.txt")) << c.what;
  }
}

// What is already in the folder is neither replaced by a folder nor
// entered when it is not a folder of its own: a link to a folder elsewhere
// would lead the entry out.
TEST_F(ExtractZip, EntryThatCollidesWithWhatIsThereIsAnError) {
  write_file(out_ / "folder-now/inside.txt", "stays");
  write_file(out_ / "file-now", "stays");
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  // A folder link inside the output folder leads to a place outside it.
  fs::create_directory_symlink(outside, out_ / "linked-folder");

  // Each collision gets its own archive, and each failure must leave the existing files as they
  // were.
  expect_failure({{"folder-now", "a file entry"}}, "folder-now", "file over a folder");
  expect_failure({{"file-now/", "", "stored", "folder"}}, "file-now/", "folder over a file");
  expect_failure({{"file-now/below.txt", "x"}}, "file-now/below.txt", "file below a file");
  expect_failure({{"linked-folder/below.txt", "x"}}, "linked-folder/below.txt",
                 "file below a link");
  expect_failure({{"linked-folder/", "", "stored", "folder"}}, "linked-folder/",
                 "folder over a link");

  EXPECT_EQ(read_file(out_ / "folder-now/inside.txt"), "stays");
  EXPECT_EQ(read_file(out_ / "file-now"), "stays");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ExtractZip, FileThatIsNoArchiveIsAnErrorNamingIt) {
  // Text of an HTTP error page, which has no archive structure at all.
  const std::string page = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n";
  write_file(archive_, page);
  // A file that is no archive and a missing file must both raise ArchiveError naming that path.
  for (const fs::path& archive : {archive_, scratch_ / "missing.zip"}) {
    try {
      platform::extract_zip(archive.string(), out_.string());
      ADD_FAILURE() << "extracted " << archive;
    } catch (const platform::ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(archive.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_file(archive_), page);
  // A failed open must not create the output folder.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ExtractZip, EmptyArchiveMakesNoFolder) {
  // With no entries nothing is written, not even the output folder.
  extract({});
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
