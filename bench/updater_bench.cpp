// Times the updater's own steps one by one, with the very functions the
// program runs, so that each can be set against the tool an administrator
// would script instead. Run from a working folder inside an installation,
// as the program is; bench/benchmark.py drives it.
//
//   updater_bench phases   --url URL --ca FILE [--proxy ADDRESS] [--sink SINK]
//       download (into master.zip), extraction, install + sweep, clean-up;
//       prints one line "phases download=S extract=S install=S cleanup=S bytes=N".
//   updater_bench download --url URL --ca FILE [--proxy ADDRESS] [--sink SINK]
//                          [--buffer BYTES]
//       the download alone; prints "download seconds=S bytes=N".
//   updater_bench lag      --url URL --ca FILE [--proxy ADDRESS]
//       the download under the real window: a worker reads it and posts one
//       status step per chunk, as the program's worker does, each step
//       carrying the time it was posted; prints "lag steps=N max_ms=..
//       p99_ms=.. p50_ms=.. seconds=S last_step_after_download_ms=..".
//
// SINK, where the downloaded chunks go:
//   program   master.zip through stdio, one fwrite per chunk, the stream
//             set up exactly as the program does: a 64 KiB buffer of its
//             own handed to setvbuf (default);
//   buffered  master.zip through stdio with a buffer of --buffer BYTES
//             (default 1 MiB) that the sink owns and hands to setvbuf;
//   write     master.zip, one write(2) per chunk, no buffer;
//   null      nowhere: the transfer alone.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/toolkit.h"
#include "platform/zip.h"
#include "updater/file_replacement.h"
#include "updater/updater_screen.h"
#include "updater/working_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's stdio buffer for master.zip (src/updater/download.cpp).
constexpr std::size_t kProgramFileBuffer = 64 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Arguments {
  std::string command;
  std::string url;
  std::string ca;
  std::string proxy;
  std::string sink = "program";
  std::size_t stdio_buffer = kProgramFileBuffer;
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("usage: updater_bench phases|download|lag --url URL --ca FILE ...");
  Arguments arguments;
  arguments.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("option " + name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--url") {
      arguments.url = value;
    } else if (name == "--ca") {
      arguments.ca = value;
    } else if (name == "--proxy") {
      arguments.proxy = value;
    } else if (name == "--sink") {
      arguments.sink = value;
    } else if (name == "--buffer") {
      arguments.stdio_buffer = std::stoul(value);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (arguments.url.empty() || arguments.ca.empty()) {
    throw std::invalid_argument("--url and --ca are required");
  }
  if (arguments.sink != "program" && arguments.sink != "buffered" && arguments.sink != "write" &&
      arguments.sink != "null") {
    throw std::invalid_argument("--sink takes program, buffered, write or null");
  }
  return arguments;
}

// Where the chunks of one download go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const char* data, std::size_t size) = 0;
  virtual void close() = 0;
};

[[noreturn]] void fail(const char* what, const char* path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// stdio, one fwrite per chunk: as the program sets it up, or with a buffer
// of its own.
class StdioSink final : public Sink {
 public:
  // Without a buffer of its own, glibc keeps its own of the file's block
  // size and ignores `buffer_size`.
  StdioSink(std::size_t buffer_size, bool own_buffer)
      : buffer_(own_buffer ? buffer_size : 0), file_(std::fopen(kArchiveFile, "wb")) {
    if (!file_) fail("cannot create", kArchiveFile);
    std::setvbuf(file_, own_buffer ? buffer_.data() : nullptr, _IOFBF, buffer_size);
  }
  ~StdioSink() override {
    if (file_) std::fclose(file_);
  }
  void write(const char* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write", kArchiveFile);
  }
  void close() override {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) fail("cannot write", kArchiveFile);
  }

 private:
  std::vector<char> buffer_;  // outlives file_: fclose flushes from it
  std::FILE* file_;
};

// One system call per chunk.
class UnbufferedSink final : public Sink {
 public:
  UnbufferedSink() : fd_(::open(kArchiveFile, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (fd_ < 0) fail("cannot create", kArchiveFile);
  }
  ~UnbufferedSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) fail("cannot write", kArchiveFile);
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  void close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write", kArchiveFile);
  }

 private:
  int fd_;
};

class NullSink final : public Sink {
 public:
  void write(const char*, std::size_t) override {}
  void close() override {}
};

std::unique_ptr<Sink> make_sink(const Arguments& arguments) {
  if (arguments.sink == "write") return std::make_unique<UnbufferedSink>();
  if (arguments.sink == "null") return std::make_unique<NullSink>();
  if (arguments.sink == "buffered") return std::make_unique<StdioSink>(arguments.stdio_buffer, true);
  return std::make_unique<StdioSink>(kProgramFileBuffer, true);
}

platform::HttpOptions http_options(const Arguments& arguments) {
  platform::HttpOptions options;
  // As read from config.ini: one entry per scheme, empty for direct.
  options.proxies = {{"http", arguments.proxy}, {"https", arguments.proxy}};
  options.ca_bundle = arguments.ca;
  return options;
}

std::int64_t announced_length(const platform::HttpResponse& response) {
  const auto length = response.header("content-length");
  if (!length) throw std::runtime_error("the response has no content-length");
  return std::stoll(*length);
}

// The worker's read loop (src/updater/download.cpp): 4096-byte chunks, each
// written and followed by `after_chunk(bytes so far, total)`.
template <class AfterChunk>
std::int64_t download(const Arguments& arguments, Sink& sink, AfterChunk after_chunk) {
  const auto response = platform::http_get(arguments.url, http_options(arguments));
  const std::int64_t total = announced_length(*response);
  std::int64_t received = 0;
  std::array<char, platform::kHttpChunkSize> chunk;
  while (const std::size_t size = response->read(chunk)) {
    received += static_cast<std::int64_t>(size);
    sink.write(chunk.data(), size);
    after_chunk(received, total);
  }
  sink.close();
  if (received != total) {
    throw std::runtime_error("received " + std::to_string(received) + " of " +
                             std::to_string(total) + " bytes");
  }
  return received;
}

int run_download(const Arguments& arguments) {
  const auto start = Clock::now();
  const auto sink = make_sink(arguments);
  const std::int64_t bytes = download(arguments, *sink, [](std::int64_t, std::int64_t) {});
  std::cout << "download seconds=" << seconds_since(start) << " bytes=" << bytes << std::endl;
  return 0;
}

int run_phases(const Arguments& arguments) {
  auto start = Clock::now();
  const auto sink = make_sink(arguments);
  const std::int64_t bytes = download(arguments, *sink, [](std::int64_t, std::int64_t) {});
  const double download_seconds = seconds_since(start);

  start = Clock::now();
  platform::extract_zip(kArchiveFile, kExtractFolder);
  const double extract_seconds = seconds_since(start);

  start = Clock::now();
  replace_installation_files(kReleaseFolder);
  const double install_seconds = seconds_since(start);

  // As install_update() ends: the archive and the extraction folder go.
  start = Clock::now();
  platform::delete_file(kArchiveFile);
  platform::delete_tree(kExtractFolder);
  const double cleanup_seconds = seconds_since(start);

  std::cout << "phases download=" << download_seconds << " extract=" << extract_seconds
            << " install=" << install_seconds << " cleanup=" << cleanup_seconds
            << " bytes=" << bytes << std::endl;
  return 0;
}

// The lag of the frame clock behind the worker: the worker posts one status
// step per chunk, as the program's does, and each step notes how long after
// its posting it ran.
class LagApp : public platform::App {
 public:
  explicit LagApp(const Arguments& arguments) : arguments_(arguments) {}
  ~LagApp() override {
    if (worker_.joinable()) worker_.join();
  }

  std::unique_ptr<platform::Widget> build() override {
    theme().set_style("Light");
    theme().set_primary_palette("Teal");
    return std::make_unique<UpdaterScreen>();
  }

  void on_start() override {
    lags_.reserve(1 << 20);
    worker_ = std::thread([this] { work(); });
  }

  int report() const {
    if (!error_.empty()) {
      std::cerr << "updater_bench: " << error_ << std::endl;
      return 1;
    }
    std::vector<double> sorted = lags_;
    if (sorted.empty()) {
      std::cerr << "updater_bench: no step ran" << std::endl;
      return 1;
    }
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double share) {
      const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
      return sorted[index] * 1000;
    };
    std::cout << "lag steps=" << sorted.size() << " max_ms=" << sorted.back() * 1000
              << " p99_ms=" << at(0.99) << " p50_ms=" << at(0.5)
              << " seconds=" << download_seconds_
              << " last_step_after_download_ms=" << (last_step_ran_ - download_seconds_) * 1000
              << std::endl;
    return 0;
  }

 private:
  UpdaterScreen& screen() { return dynamic_cast<UpdaterScreen&>(*root()); }

  void work() {
    try {
      const auto start = Clock::now();
      start_ = start;
      StdioSink sink(kProgramFileBuffer, true);
      download(arguments_, sink, [this](std::int64_t received, std::int64_t total) {
        const auto posted = Clock::now();
        const double progress = static_cast<double>((50 * static_cast<__int128>(received)) / total);
        clock().post("update_status", [this, posted, progress](double) {
          lags_.push_back(std::chrono::duration<double>(Clock::now() - posted).count());
          screen().update_status("Download des Updates...", progress);
        });
      });
      download_seconds_ = seconds_since(start);
    } catch (const std::exception& failure) {
      error_ = failure.what();
    }
    clock().post("stop", [this](double) {
      last_step_ran_ = seconds_since(start_);
      stop();
    });
  }

  const Arguments& arguments_;
  std::thread worker_;
  Clock::time_point start_;
  // Main thread only, but for download_seconds_ and error_, which the worker
  // writes before it posts the step that stops the loop.
  std::vector<double> lags_;
  double download_seconds_ = 0;
  double last_step_ran_ = 0;
  std::string error_;
};

int run_lag(char* program, const Arguments& arguments) {
  // Offscreen, with the toolkit's runtime and log files out of the way,
  // unless the caller says otherwise (bench/benchmark.py does).
  if (!std::getenv("XDG_RUNTIME_DIR") || !std::getenv("XDG_DATA_HOME")) {
    const auto scratch = std::filesystem::temp_directory_path() / "updater-bench-toolkit";
    std::filesystem::create_directories(scratch / "runtime");
    std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 0);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 0);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int result = 1;
  // The toolkit reads options of its own: it gets none of ours.
  char* toolkit_arguments[] = {program, nullptr};
  int toolkit_argc = 1;
  const int code = platform::run_entry(toolkit_argc, toolkit_arguments, [&] {
    LagApp app(arguments);
    app.run();
    result = app.report();
  });
  return code != 0 ? code : result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Arguments arguments = parse_arguments(argc, argv);
    if (arguments.command == "phases") return run_phases(arguments);
    if (arguments.command == "download") return run_download(arguments);
    if (arguments.command == "lag") return run_lag(argv[0], arguments);
    throw std::invalid_argument("unknown command " + arguments.command);
  } catch (const std::exception& failure) {
    std::cerr << "updater_bench: " << failure.what() << std::endl;
    return 1;
  }
}
