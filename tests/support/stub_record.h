#pragma once
// Reading back what the recording stub (support/recording_stub.cpp) wrote.

#include <filesystem>
#include <string>

namespace testing_support {

/// What the recording stub wrote to `output`, once a whole line is there;
/// empty when nothing came within a generous bound.
std::string wait_for_record(const std::filesystem::path& output);

}  // namespace testing_support
