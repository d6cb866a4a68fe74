#include "support/stub_record.h"

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {

std::string wait_for_record(const std::filesystem::path& output) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (std::filesystem::exists(output)) {
      std::string record = read_file(output);
      if (!record.empty() && record.back() == '\n') return record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace testing_support
