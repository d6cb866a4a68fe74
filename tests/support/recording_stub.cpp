// Stands in for a started program: appends its arguments and working
// directory to the file named by RECORDING_STUB_OUTPUT, one line each run:
//   cwd=<working directory> argc=<count> argv0=<argv[0]>[ arg=<argument>]...
// When RECORDING_STUB_WAIT_FOR names a file, it first waits (at most a
// minute) until that file exists, so that a test can tell whether whoever
// started it waited for it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* output = std::getenv("RECORDING_STUB_OUTPUT");
  if (!output) return 3;
  if (const char* release = std::getenv("RECORDING_STUB_WAIT_FOR")) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ofstream out(output, std::ios::app | std::ios::binary);
  out << "cwd=" << std::filesystem::current_path().string() << " argc=" << argc
      << " argv0=" << (argc > 0 ? argv[0] : "");
  for (int i = 1; i < argc; ++i) out << " arg=" << argv[i];
  out << "\n";
  return 0;
}
