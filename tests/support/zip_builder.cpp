#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace testing_support {

void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  TempDir scratch;
  // Names and contents go through files so that any bytes survive.
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    pass\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string stem = (scratch / std::to_string(i)).string();
    write_file(stem + ".name", entries[i].name);
    write_file(stem + ".content", entries[i].content);
    script +=
        "with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_DEFLATED) as z:\n"
        "    info = zipfile.ZipInfo(open('" + stem + ".name', encoding='utf-8').read())\n"
        "    info.compress_type = zipfile.ZIP_DEFLATED\n"
        "    info.external_attr = (0o" + [&] {
          char octal[16];
          std::snprintf(octal, sizeof octal, "%o", entries[i].mode);
          return std::string(octal);
        }() + " | (0o040000 if info.filename.endswith('/') else 0o100000)) << 16\n"
        "    z.writestr(info, open('" + stem + ".content', 'rb').read())\n";
  }
  write_file(scratch / "make.py", script);
  const std::string command =
      "python3 '" + (scratch / "make.py").string() + "' '" + archive.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace testing_support
