// A program run by an end-to-end test: its own working directory, standard
// output and error captured in files, killed with the test (also when the
// test process dies, through the parent-death signal).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory under /tmp, removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zx_e2e_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A loopback port that was free a moment ago, for a child to listen on.
// It is drawn below the kernel's ephemeral range (read from
// /proc/sys/net/ipv4/ip_local_port_range), so the port-0 listeners and
// outgoing connections of tests running meanwhile cannot take it before
// the child binds it. Nor can another test process (ctest -j) draw it
// meanwhile, whose child would then answer this test's requests: every
// port drawn is locked (a byte of a file the test processes share) for as
// long as the process that drew it lives.
inline int FreePort() {
  static const int drawn = ::open("/tmp/zx_e2e_ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  static std::vector<int> own;  // drawn by this process: its lock does not keep it from itself
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const int first = 10000, last = std::max(first + 1000, low - 1);
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = std::uniform_int_distribution<int>(first, last)(random);
    if (std::find(own.begin(), own.end(), port) != own.end()) continue;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    if (drawn >= 0 && ::fcntl(drawn, F_OFD_SETLK, &lock) != 0) continue;
    own.push_back(port);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = LoopbackAddress(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// True once something accepts connections on the loopback port.
inline bool WaitForPort(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = LoopbackAddress(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ChildProcess {
 public:
  // Starts program with args (argument 0 is the program) in dir, with an
  // empty environment apart from PATH and env ("NAME=value" each).
  // in_child, when given, runs in the new process just before the program
  // (only async-signal-safe calls, such as setrlimit).
  ChildProcess(const std::string& program, std::vector<std::string> args, const std::filesystem::path& dir,
               std::vector<std::string> env = {}, void (*in_child)() = nullptr)
      : out_(dir / ("stdout." + std::to_string(++serial_))), err_(dir / ("stderr." + std::to_string(serial_))) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env.insert(env.begin(), "PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      if (in_child != nullptr) in_child();
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to limit for the end; the exit status, or -1 when it still runs.
  int Wait(std::chrono::milliseconds limit) {
    if (done_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        done_ = true;
        killed_ = WIFSIGNALED(st);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // SIGTERM, then SIGKILL when it has not ended within a few seconds.
  void Kill() {
    if (done_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(5)) < 0) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }

  pid_t pid() const { return pid_; }
  // Once ended: whether a signal ended it rather than an exit (Wait gives
  // 128 + the signal either way).
  bool Killed() const { return killed_; }
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  static inline int serial_ = 0;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  bool killed_ = false;
  int status_ = -1;
};

}  // namespace e2e
