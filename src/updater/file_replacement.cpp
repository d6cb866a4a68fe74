#include "updater/file_replacement.h"
#include <stdexcept>
void replace_installation_files(const std::string& temp_dir) {
  throw std::runtime_error("not built yet: " + temp_dir);
}
