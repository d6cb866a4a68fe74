#include "support/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#ifndef TEST_SERVER_SCRIPT
#error "TEST_SERVER_SCRIPT must name support/test_server.py"
#endif

namespace testing_support {
namespace {

constexpr std::chrono::seconds kStartTimeout{30};

// Debian's own interpreter when present: a python3 earlier on PATH (pyenv
// and the like) may lack the standard library's ssl module.
std::string python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads the child's first line from `fd`, waiting at most kStartTimeout.
std::string read_first_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("test server: no ports within 30 s");
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got <= 0) throw std::runtime_error("test server ended before telling its ports: " + line);
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options)
    : options_(std::move(options)), folder_(folder_holder_.path()) {
  start();
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void TestServer::start() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe failed");
  const std::string interpreter = python();
  const std::string folder = folder_.string();
  std::vector<std::string> arguments = {interpreter,    TEST_SERVER_SCRIPT,
                                        "--state-dir",  folder,
                                        "--host",       options_.host,
                                        "--https-port", std::to_string(options_.https_port),
                                        "--http-port",  std::to_string(options_.http_port)};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("test server: fork failed");
  if (pid_ == 0) {
    // The server must not outlive a test binary that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string line;
  try {
    line = read_first_line(pipe_fds[0]);
  } catch (...) {
    close(pipe_fds[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw;
  }
  close(pipe_fds[0]);

  std::istringstream words(line);
  std::string word;
  words >> word;  // "ports"
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      ports_.emplace_back(word.substr(0, equals), std::stoi(word.substr(equals + 1)));
    }
  }
}

int TestServer::port(const std::string& role) const {
  for (const auto& [name, number] : ports_) {
    if (name == role) return number;
  }
  throw std::invalid_argument("test server has no role " + role);
}

std::string TestServer::https_url(const std::string& target) const {
  return "https://127.0.0.1:" + std::to_string(https_port()) + target;
}

std::string TestServer::http_url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(http_port()) + target;
}

std::string TestServer::untrusted_url(const std::string& target) const {
  return "https://127.0.0.1:" + std::to_string(untrusted_port()) + target;
}

std::string TestServer::named_url(const std::string& scheme, const std::string& target) const {
  return scheme + "://" + options_.host + target;
}

std::string TestServer::proxy_address(const std::string& role) const {
  return "http://127.0.0.1:" + std::to_string(port(role));
}

std::string TestServer::auth_proxy_address() const {
  return auth_proxy_address(kProxyUser, kProxyPassword);
}

std::string TestServer::auth_proxy_address(const std::string& user,
                                           const std::string& password) const {
  return "http://" + url_encoded(user) + ":" + url_encoded(password) + "@127.0.0.1:" +
         std::to_string(auth_proxy_port());
}

void TestServer::set_update_file(const std::filesystem::path& path) {
  set_update_route("/body?file=" + url_encoded(std::filesystem::absolute(path).string()));
}

void TestServer::set_update_route(const std::string& route) {
  // The server reads this file on each request to kUpdatePath.
  const std::filesystem::path file = folder_ / "update_route";
  const std::filesystem::path staged = folder_ / "update_route.new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << route;
    if (!out.good()) throw std::runtime_error("test server: cannot write " + staged.string());
  }
  std::filesystem::rename(staged, file);
}

std::vector<SeenRequest> TestServer::requests() const {
  std::vector<SeenRequest> seen;
  std::ifstream in(folder_ / "requests.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    SeenRequest request;
    std::istringstream fields(line);
    std::getline(fields, request.role, '\t');
    std::getline(fields, request.method, '\t');
    std::getline(fields, request.target, '\t');
    std::getline(fields, request.host, '\t');
    seen.push_back(std::move(request));
  }
  return seen;
}

std::vector<SeenRequest> TestServer::requests(const std::string& role) const {
  std::vector<SeenRequest> seen;
  for (auto& request : requests()) {
    if (request.role == role) seen.push_back(std::move(request));
  }
  return seen;
}

void TestServer::clear_requests() {
  std::ofstream(folder_ / "requests.log", std::ios::binary | std::ios::trunc);
}

std::string TestServer::body_bytes(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

std::string TestServer::url_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace testing_support
