#include "platform/zip.h"
namespace platform {
void extract_zip(const std::string& archive_path, const std::string&) { throw ArchiveError("not built yet: " + archive_path); }
}
