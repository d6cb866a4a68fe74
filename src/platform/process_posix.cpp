#include "platform/process.h"
namespace platform {
void start_process(const std::string& path) { throw ProcessError("start_process not built yet: " + path); }
}
