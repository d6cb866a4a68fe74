// The download of the release archive, on the worker thread.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/http.h"
#include "updater/updater_app.h"
#include "updater/updater_screen.h"
#include "updater/working_files.h"

namespace {

const std::string update_url =
    std::string("https://") + UPDATER_SERVER_HOST + "/Korvel/velmora_release/archive/master.zip";
// The download's share of the progress scale.
constexpr std::int64_t kDownloadShare = 50;

/// The announced length: an optionally signed decimal whole number, blanks
/// around it allowed. Neither zero nor a negative value is refused here.
std::int64_t parse_length(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  const std::string number = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
  std::size_t digits_from = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
  if (number.size() == digits_from ||
      number.find_first_not_of("0123456789", digits_from) != std::string::npos) {
    throw std::invalid_argument("content-length is not a whole number");
  }
  try {
    return std::stoll(number);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("content-length is too large");
  }
}

/// 50 × dl ÷ total, exactly, with the fraction dropped (toward zero).
std::int64_t progress_of(std::int64_t dl, std::int64_t total) {
  if (total == 0) throw std::domain_error("division by zero: content-length is 0");
  const __int128 product = static_cast<__int128>(kDownloadShare) * dl;
  return static_cast<std::int64_t>(product / total);
}

/// "master.zip", open for writing raw bytes, closed when it goes out of scope.
class ArchiveFile {
 public:
  explicit ArchiveFile(const char* path)
      : path_(path), buffer_(std::make_unique<char[]>(kWriteBuffer)), file_(std::fopen(path, "wb")) {
    if (!file_) fail("cannot create");
    // Bigger writes than the chunks cost less, and the bytes are the same.
    // The buffer is our own: given none, the C library keeps its small one.
    std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
  }
  ~ArchiveFile() {
    if (file_) std::fclose(file_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  void write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write");
  }
  void close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) fail("cannot write");
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(errno));
  }
  static constexpr std::size_t kWriteBuffer = 64 * 1024;
  std::string path_;
  std::unique_ptr<char[]> buffer_;  // outlives file_, which the destructor closes
  std::FILE* file_;
};

}  // namespace

void UpdaterApp::download_and_install_update_thread() {
  try {
    post_status("Verbindung zum Update-Server...", 0);
    platform::HttpOptions options;
    options.proxies = proxy_settings.value();
    const auto response = platform::http_get(update_url, options);

    const std::optional<std::string> total_length = response->header("content-length");
    if (!total_length) {
      post_status("Fehler beim Herunterladen des Updates", 0);
      return;
    }
    const std::int64_t total = parse_length(*total_length);

    std::int64_t dl = 0;
    {
      ArchiveFile file(kArchiveFile);
      std::array<char, platform::kHttpChunkSize> chunk;
      while (const std::size_t size = response->read(chunk)) {
        dl += static_cast<std::int64_t>(size);
        file.write(chunk.data(), size);
        const std::int64_t done = progress_of(dl, total);
        post_status("Download des Updates...", static_cast<double>(done));
      }
      file.close();
    }

    post_status("Installation des Updates...", 50);
    clock().post("install_update", [this](double) { install_update(); });
  } catch (const std::exception& error) {
    std::cout << "Ein Fehler ist aufgetreten: " << error.what() << std::endl;
  }
}
