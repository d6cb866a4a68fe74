// Stands in for a started program: appends its arguments and working
// directory to the file named by RECORDING_STUB_OUTPUT, one line each run.
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  const char* output = std::getenv("RECORDING_STUB_OUTPUT");
  if (!output) return 3;
  std::ofstream out(output, std::ios::app);
  out << "cwd=" << std::filesystem::current_path().string() << " argc=" << argc;
  for (int i = 1; i < argc; ++i) out << " arg=" << argv[i];
  out << "\n";
  return 0;
}
