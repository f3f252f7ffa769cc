// The real subtext-local-ocr executable: it stops cleanly on a signal, and the cloud service's
// own Node.js SDK, unmodified, reads a subtitle band through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ocr/baiduorc.h"
#include "test_support.h"
#include "testing/loopback_socket.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace subtext::local_ocr::testing {
namespace {

using subtext::testing::read_file;
using subtext::testing::TempDir;
using subtext::testing::write_file;

// Certificate, key and credentials files for the executable, in a directory of their own.
struct ServiceFiles {
  explicit ServiceFiles(const std::string& host_name = "")
      : ca_file(dir.file("ca.pem")),
        cert_file(dir.file("cert.pem")),
        key_file(dir.file("key.pem")),
        credentials_file(dir.file("credentials.txt")) {
    const subtext::testing::CertAndKey cert =
        host_name.empty() ? ca.issue_loopback_cert() : ca.issue_server_cert({host_name}, {});
    write_file(ca_file, ca.cert_pem());
    write_file(cert_file, cert.cert_pem);
    write_file(key_file, cert.key_pem);
    write_file(credentials_file, "AK=\"" + kClientId + "\"\nSK=\"" + kClientSecret + "\"\n");
  }
  std::vector<std::string> arguments(const std::string& port) const {
    return {LOCAL_OCR_EXE,    "--cert",   cert_file,        "--key",  key_file, "--credentials",
            credentials_file, "--models", LOCAL_OCR_MODELS, "--port", port};
  }

  subtext::testing::TestCa ca;
  TempDir dir;
  std::string ca_file, cert_file, key_file, credentials_file;
};

// Runs the executable with its standard error on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], STDERR_FILENO);
      close(pipe_fds[0]);
      std::vector<char*> argv;
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    err_ = pipe_fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
  }

  // Reads standard error until a line holds `text`; false at its end or after `seconds`.
  bool wait_for(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (err_text.find(text) == std::string::npos) {
      pollfd p{err_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[512];
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) return false;
      err_text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // The exit status, or -1 when it did not exit by itself within `seconds`.
  int wait_exit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  pid_t pid() const { return pid_; }
  std::string err_text;

 private:
  pid_t pid_ = -1;
  int err_ = -1;
};

int connect_idle(int port) {
  const int fd = subtext::testing::connect_loopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(ExecutableTest, StopsCleanlyOnASignal) {
  ServiceFiles files;
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child child(files.arguments("0"));
    ASSERT_TRUE(child.wait_for("listening on https://127.0.0.1:", 120)) << child.err_text;
    ASSERT_TRUE(child.wait_for("\n", 5));
    const std::string listening = child.err_text.substr(0, child.err_text.find('\n'));
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    const OcrService where{"127.0.0.1:" + std::to_string(port), files.ca_file};
    EXPECT_TRUE(Baiduorc(kClientId, kClientSecret, where).has_token());
    // A client that connected and said nothing does not hold the service up.
    const int idle = connect_idle(port);
    kill(child.pid(), signal);
    EXPECT_EQ(child.wait_exit(30), 0) << child.err_text;
    close(idle);
  }
}

// --help prints the usage and ends well; a command that lacks a file or gives a port out of
// range says why, with the usage, and ends with status 2 before anything is read.
TEST(ExecutableTest, AnswersHelpAndRefusesABadCommand) {
  ServiceFiles files;
  std::vector<std::string> no_models = files.arguments("0");
  no_models.erase(no_models.begin() + 7, no_models.begin() + 9);  // "--models" and its folder
  std::vector<std::string> extra = files.arguments("0");
  extra.insert(extra.end(), {"--colour", "red"});
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string why;  // on standard error, before the usage
  };
  const std::vector<Case> cases = {
      {{LOCAL_OCR_EXE, "--help"}, 0, ""},
      {{LOCAL_OCR_EXE, "-h"}, 0, ""},
      {no_models, 2, "--models is required"},
      {files.arguments("65536"), 2, "--port"},
      {files.arguments("eighty"), 2, "--port"},
      {{LOCAL_OCR_EXE, "--cert"}, 2, "--cert"},
      {extra, 2, "--colour"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> arguments(c.arguments.begin() + 1, c.arguments.end());
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const subtext::testing::ProcessResult r =
        subtext::testing::run_process(LOCAL_OCR_EXE, arguments, files.dir.path(), "",
                                      subtext::testing::current_environment(), 60);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    const std::string& usage_stream = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(usage_stream.rfind("usage: subtext-local-ocr --cert FILE"),
              usage_stream.find("usage: "));
    EXPECT_NE(usage_stream.find("usage: subtext-local-ocr --cert FILE"), std::string::npos);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind("subtext-local-ocr: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.why), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("listening"), std::string::npos);
    }
  }
}

// CPU time (user and system) the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// With its descriptors used up by idle clients, the service cannot take the next one; it
// waits for descriptors to come free instead of trying again at once, and then serves again.
TEST(ExecutableTest, WaitsWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "runs in the optimised build: under the sanitizers the service's runtime needs "
                  "descriptors of its own beyond the tight limit this test sets";
#endif
  ServiceFiles files;
  std::vector<std::string> arguments = {"/usr/bin/prlimit", "--nofile=40", "--"};
  for (const std::string& a : files.arguments("0")) arguments.push_back(a);
  Child child(arguments);
  ASSERT_TRUE(child.wait_for("listening on https://127.0.0.1:", 120)) << child.err_text;
  ASSERT_TRUE(child.wait_for("\n", 5));
  const std::string listening = child.err_text.substr(0, child.err_text.find('\n'));
  const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
  std::vector<int> idle;
  for (int i = 0; i < 48; ++i) idle.push_back(connect_idle(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = cpu_ticks(child.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long used = cpu_ticks(child.pid()) - before;
  // A loop that tries again at once keeps a core busy: hundreds of ticks in 3 s.
  EXPECT_LT(used, 15) << "clock ticks of CPU time in 3 s";
  for (int fd : idle) close(fd);
  const OcrService where{"127.0.0.1:" + std::to_string(port), files.ca_file};
  // The service frees the closed clients' descriptors as it notices them, which a slow build
  // (the sanitizers) takes a while to do; then it serves again.
  bool served = false;
  for (int attempt = 0; attempt < 20 && !served; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    served = Baiduorc(kClientId, kClientSecret, where).has_token();
  }
  EXPECT_TRUE(served);
}

// The SDK connects to the cloud host on port 443. It runs in private mount and network
// namespaces where that name leads to the executable listening on the namespace's own
// loopback, so neither the machine's hosts file nor its ports are touched.
// Whether this process may make private mount and network namespaces (root, or a user
// namespace where the kernel allows them); empty if so, otherwise what unshare said.
std::string namespaces_refused() {
  const std::string probe = std::string("unshare ") + (geteuid() == 0 ? "" : "--map-root-user ") +
                            "--mount --net true 2>&1";
  FILE* pipe = popen(probe.c_str(), "r");
  if (pipe == nullptr) return "unshare could not be started";
  std::string said;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) said += chunk;
  if (pclose(pipe) == 0) return "";
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return said.empty() ? "unshare failed" : said;
}

TEST(ExecutableTest, TheCloudServicesOwnSdkReadsABand) {
  if (const std::string refused = namespaces_refused(); !refused.empty()) {
    GTEST_SKIP() << "needs private mount and network namespaces, which were refused (" << refused
                 << "): run the tests as root, or where unprivileged user namespaces are allowed";
  }
  const std::string sdk_dir = LOCAL_OCR_SDK_DIR;
  ASSERT_EQ(std::system(("bash '" LOCAL_OCR_SOURCE_DIR "/fetch_sdk.sh' '" + sdk_dir + "'").c_str()),
            0)
      << "the SDK could not be installed with npm; see the message above";
  const std::string host = "aip.baidubce.com";  // where the SDK sends everything
  ServiceFiles files(host);
  const std::string text = "请大家注意安全";
  const std::string picture = files.dir.file("band.png");
  write_file(picture, png_bytes(render_line(text, 562, 38, 28)));
  const std::string hosts = files.dir.file("hosts");
  write_file(hosts, "127.0.0.1 localhost " + host + "\n");
  const std::string out = files.dir.file("out.json"), log = files.dir.file("service.log");
  std::string service;
  for (const std::string& argument : files.arguments("443")) service += "'" + argument + "' ";
  const std::string script = "set -e; ip link set lo up; mount --bind '" + hosts +
                             "' /etc/hosts\n" + service + "2>'" + log + "' & pid=$!\n" +
                             "for i in $(seq 1200); do grep -q listening '" + log +
                             "' && break; kill -0 $pid; sleep 0.1; done\n"
                             "rc=0; NODE_EXTRA_CA_CERTS='" +
                             files.ca_file + "' NODE_PATH='" + sdk_dir +
                             "/node_modules' node '" LOCAL_OCR_SOURCE_DIR "/sdk_client.js' '" +
                             kClientId + "' '" + kClientSecret + "' '" + picture + "' >'" + out +
                             "' || rc=$?\n" + "kill -TERM $pid; wait $pid || rc=$?; exit $rc\n";
  write_file(files.dir.file("run.sh"), script);
  const int status = std::system(
      // Root may make the namespaces itself; anyone else needs a user namespace of their own.
      (std::string("unshare ") + (geteuid() == 0 ? "" : "--map-root-user ") +
       "--mount --net bash '" + files.dir.file("run.sh") + "'")
          .c_str());
  // The service may not have started at all, so its log may not exist.
  const auto service_said = [&] { return std::ifstream(log) ? read_file(log) : "(no log)"; };
  ASSERT_EQ(status, 0) << "the service said:\n" << service_said();
  const nlohmann::json replies = nlohmann::json::parse(read_file(out));
  for (const char* endpoint : {"general", "accurate"}) {
    SCOPED_TRACE(endpoint);
    const nlohmann::json& reply = replies.at(endpoint);
    ASSERT_TRUE(reply.contains("words_result")) << reply.dump();
    EXPECT_EQ(reply.at("words_result_num"), 1);
    EXPECT_EQ(reply.at("words_result").at(0).at("words"), text);
  }
  // One token grant, then the two readings with the token the grant gave.
  EXPECT_NE(read_file(log).find("POST /oauth/2.0/token 200\nPOST /rest/2.0/ocr/v1/general_basic "
                                "200\nPOST /rest/2.0/ocr/v1/accurate_basic 200\n"),
            std::string::npos)
      << read_file(log);
}

}  // namespace
}  // namespace subtext::local_ocr::testing
