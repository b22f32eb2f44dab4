// The service's two HTTP endpoints as operators and scrapers meet them: the real executable,
// started with a configuration of its own on free loopback ports.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/promtool.hpp"
#include "support/raw_http.hpp"
#include "support/skip.hpp"

namespace {

using namespace std::chrono_literals;
using rw::testing::kPatience;
using rw::testing::RawConnection;
using rw::testing::ReservedPort;
namespace fs = std::filesystem;

// A file that does not exist or cannot be opened reads as an empty string, so Output() can be
// called before the child has created its log.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the executable, with its output in a file; killed at the end if still running.
class Service {
 public:
  // Both files are complete on disk before the fork: each std::ofstream is a temporary, flushed
  // and closed at the end of its own statement.
  Service(const std::string& name, const std::string& metricsSection, int servicePort) {
    // The process id keeps test programs that run side by side apart. Within one program a name
    // may come back, since the destructor removes the directory.
    dir_ = fs::temp_directory_path() / fmt::format("rw-e2e-{}-{}", name, ::getpid());
    fs::create_directories(dir_);
    std::ofstream(dir_ / "fleet.yml") << "train_types:\n  TYPEA:\n    ranges:\n      400-499:\n        subtype: A1\n";
    // metricsSection goes in last, as a top-level block beside logging and service. An empty
    // string leaves the configuration without any metrics key.
    std::ofstream(dir_ / "railwarden.yml") << fmt::format(
        "logging:\n  stdout_level: info\n"
        "service:\n  port: {}\n  fleet_file: {}\n"
        "  snmp:\n    interval: 30s\n    timeout: 1s\n    user: monitor\n    security_level: noAuthNoPriv\n"
        "    auth_protocol: SHA\n    priv_protocol: AES\n"
        "{}",
        servicePort, (dir_ / "fleet.yml").string(), metricsSection);
    const std::string binary = RW_SERVICE_BINARY;
    const std::string config = (dir_ / "railwarden.yml").string();
    const std::string log = (dir_ / "output.log").string();
    // The child turns into the service. If execl fails, _exit(127) ends the child without running
    // the test program's exit handlers or destructors, and WaitExit reports 127.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Descriptors 1 and 2 are made from the same open file and share one write position, so
      // standard output and standard error follow each other in the log and do not overwrite one
      // another.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("HOSTNAME", "localhost", 1);
      ::setenv("ZARN_RSU_TYPE", "TYPEA", 1);
      ::setenv("ZARN_RSU_NR", "417", 1);
      ::execl(binary.c_str(), binary.c_str(), "-config", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // A process that WaitExit has already reaped must not be signalled again, because its id may
  // belong to another process by then. Otherwise the kill is followed by a blocking waitpid, which
  // leaves no zombie and makes sure the service is gone before its directory is removed.
  ~Service() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  std::string Output() const { return ReadAll(dir_ / "output.log"); }
  void Signal(int sig) const { ::kill(pid_, sig); }

  // The exit status, or -1 when the process still runs after `limit`.
  int WaitExit(std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG waitpid returns 0 while the child runs, so the loop looks again every 20 ms
      // until the deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is reported the way a shell does it: SIGTERM is 15 and gives 143,
        // SIGKILL is 9 and gives 137. Neither can be taken for the clean exit status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// When there is no response, head holds "refused" or "no answer" and body is empty, so a failed
// comparison names the reason by itself.
struct Answer {
  std::string head;  // status line and header fields, without Date
  std::string body;
};

// Opens a new connection for each request. `extra` has to be whole header lines, each with its own
// CRLF, because the blank line that ends the header comes right after it.
Answer Ask(int port, const std::string& method, const std::string& target, const std::string& extra = "") {
  RawConnection c(port);
  if (!c.Connected()) return {"refused", ""};
  c.Send(fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\n{}\r\n", method, target, extra));
  // A response to HEAD carries no body even if it has a Content-Length, so the reader must be told
  // not to wait for one.
  auto r = c.ReadResponse(kPatience, method == "HEAD");
  if (!r) return {"no answer", ""};
  const std::size_t end = r->find("\r\n\r\n");
  // The CRLF of the last field stays in head, so each line there ends alike and a test can search
  // for a full "Name: value\r\n". The body starts after all four characters of the separator.
  std::string head = r->substr(0, end + 2);
  // Date changes from second to second and would spoil an exact comparison. The erased length runs
  // from the D to just past the line's CRLF: 6 for "Date: ", 29 for the usual date form and 2 for
  // the CRLF make 37.
  if (const auto date = head.find("Date: "); date != std::string::npos) {
    head.erase(date, head.find("\r\n", date) + 2 - date);
  }
  return {head, r->substr(end + 4)};
}

// The start of an executable built with a sanitizer takes a while on a busy machine.
bool WaitAnswering(int port) {
  // Until the port listens, Ask returns the head "refused", which fails the prefix test and leads
  // to another try.
  return rw::testing::Eventually([port] { return Ask(port, "GET", "/livez").head.starts_with("HTTP/1.1 200"); },
                                 2 * kPatience);
}

std::string MetricsSection(int port) {
  return fmt::format("metrics:\n  prometheus:\n    enabled: true\n    port: {}\n", port);
}

// Each test gets a fixture object of its own, and with it a fresh service process on two ports of
// its own.
class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<Service>("endpoints", MetricsSection(metricsPort_), servicePort_);
    ASSERT_TRUE(WaitAnswering(servicePort_)) << service_->Output();
  }
  // Every test of this fixture also checks the orderly stop: 0 is wanted, while 143 would mean
  // that SIGTERM killed the process and -1 that it still ran. This runs even when the assertion in
  // SetUp fails, and service_ is set by then.
  void TearDown() override {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->WaitExit(kPatience), 0) << service_->Output();
  }
  // The declaration order matters: members are initialized from top to bottom, and the two port
  // numbers below are read from these reservations.
  const ReservedPort serviceReservation_, metricsReservation_;
  const int servicePort_ = serviceReservation_.Port();
  const int metricsPort_ = metricsReservation_.Port();
  std::unique_ptr<Service> service_;
};

TEST_F(Endpoints, HealthAnswersByteForByte) {
  // The length 19 is the 18 characters of "404 page not found" and the newline.
  const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Length: 19\r\n";
  struct Case {
    std::string method, target, head, body;
  };
  // The paths match exactly and for GET only: "/livez/" is another path and not found, HEAD is
  // refused with the allowed method named, and /metrics is not served on this port. The 55 bytes
  // of /infoz leave no room for a final newline.
  const Case cases[] = {
      {"GET", "/infoz", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 55\r\n",
       R"({"service_name":"railwarden","readiness_conditions":{}})"},
      {"GET", "/livez", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", ""},
      {"GET", "/readyz", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", ""},
      {"HEAD", "/livez", "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n", ""},
      {"GET", "/livez/", notFound, "404 page not found\n"},
      {"GET", "/metrics", notFound, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Answer a = Ask(servicePort_, c.method, c.target);
    // The whole head is compared, so a header field that is added, missing or moved fails the
    // case.
    EXPECT_EQ(a.head, c.head);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(Endpoints, MetricsForAScraper) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const Answer a = Ask(metricsPort_, method, "/metrics");
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
    EXPECT_NE(a.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    for (const char* family :
         {"process_cpu_seconds_total", "process_open_fds", "process_max_fds", "process_virtual_memory_bytes",
          "process_virtual_memory_max_bytes", "process_resident_memory_bytes", "process_start_time_seconds",
          "process_network_receive_bytes_total", "process_network_transmit_bytes_total"}) {
      // The newline before the name and the space after it match a sample line without labels. The
      // HELP and TYPE lines do not count, as the name stands after a space there.
      EXPECT_NE(a.body.find(fmt::format("\n{} ", family)), std::string::npos) << family;
    }
    // The standard families have no series yet, and build info waits a minute.
    for (const char* family : {"amqp_messages_total", "amqp_duration_time_seconds", "http_requests_total",
                               "http_response_time_seconds", "http_send_count", "http_send_time_seconds",
                               "udp_send_count", "udp_receive_count", "trainmode", "build_info"}) {
      EXPECT_EQ(a.body.find(fmt::format("# TYPE {} ", family)), std::string::npos) << family;
    }
    const auto check = rw::testing::PromtoolCheck(a.body);
    RW_REQUIRE(check.ran, "promtool is not installed");
    EXPECT_TRUE(check.parsed) << check.output;
    EXPECT_EQ(check.problems, "");
  }
  // Ask does not unpack the body, so the compressed bytes can be looked at directly.
  const Answer zipped = Ask(metricsPort_, "GET", "/metrics", "Accept-Encoding: gzip\r\n");
  EXPECT_NE(zipped.head.find("Content-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_TRUE(zipped.body.starts_with("\x1f\x8b"));  // the gzip magic
  EXPECT_TRUE(Ask(metricsPort_, "GET", "/metrics/").head.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(Ask(metricsPort_, "GET", "/").head.starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(Endpoints, MalformedRequestIsRefusedAndTheServiceGoesOn) {
  // Ask would add a method, a version and a Host line, so the malformed text goes through a bare
  // connection.
  RawConnection c(servicePort_);
  c.Send("NOT HTTP AT ALL\r\n\r\n");
  const auto r = c.ReadResponse();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *r;
  EXPECT_TRUE(c.WaitClosed(kPatience));
  // A new connection shows that only the faulty one was closed.
  EXPECT_TRUE(Ask(servicePort_, "GET", "/livez").head.starts_with("HTTP/1.1 200 OK"));
}

// Had the shut-down waited for the half-sent request, it would have ended at its 10 s deadline with
// a shut-down error; the log tells, whatever the machine's speed.
TEST(Lifecycle, TerminationClosesAHalfSentRequestAtOnce) {
  const ReservedPort servicePort, metricsPort;
  Service service("slow", MetricsSection(metricsPort.Port()), servicePort.Port());
  ASSERT_TRUE(WaitAnswering(servicePort.Port())) << service.Output();
  // A request whose header is still arriving is not in progress: nothing waits for it.
  RawConnection c(servicePort.Port());
  // The one CRLF at the end closes the Host line; the blank line that would complete the header is
  // never sent.
  c.Send("GET /infoz HTTP/1.1\r\nHost: localhost\r\n");
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(kPatience), 0) << service.Output();
  EXPECT_TRUE(c.WaitClosed(kPatience));
  // The connection is closed without a single byte of an answer, not even an error status.
  EXPECT_EQ(c.Pending(), "");
  const std::string out = service.Output();
  EXPECT_NE(out.find("http server shutdown complete"), std::string::npos) << out;
  EXPECT_EQ(out.find("shutdown error"), std::string::npos) << out;
}

TEST(Lifecycle, MetricsPortInUseLeavesTheServiceRunning) {
  // Hold the metrics port on every address, as another program would.
  const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname then writes the chosen
  // port into the same structure.
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const int metricsPort = ntohs(addr.sin6_port);

  const ReservedPort servicePort;
  Service service("inuse", MetricsSection(metricsPort), servicePort.Port());
  ASSERT_TRUE(WaitAnswering(servicePort.Port())) << service.Output();
  const std::string out = service.Output();
  // The address has no host before the colon, which means the service tried to listen on every
  // interface.
  const std::string bindError = fmt::format("listen tcp :{}: bind: address already in use", metricsPort);
  EXPECT_NE(out.find("http server stopped unexpectedly"), std::string::npos) << out;
  EXPECT_NE(out.find(bindError), std::string::npos) << out;
  service.Signal(SIGTERM);
  // The failed metrics listener does not change the exit status: a later SIGTERM still ends in 0.
  EXPECT_EQ(service.WaitExit(kPatience), 0) << service.Output();
  ::close(holder);
}

TEST(Lifecycle, MetricsSectionProblemsStopTheStart) {
  struct Case {
    std::string section, error;
  };
  // Three stages of an incomplete section: none at all, one that enables no metrics type, and
  // prometheus enabled without a port, where the missing port counts as zero.
  const Case cases[] = {
      {"", "config cannot be nil"},
      {"metrics:\n  chainmonitoring: false\n", "no metrics types enabled"},
      {"metrics:\n  prometheus:\n    enabled: true\n", "port cannot be zero when prometheus is enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ReservedPort servicePort;
    Service service("fatal", c.section, servicePort.Port());
    // The service has to end by itself here, as no signal is sent. Status 1 tells its own refusal
    // from 127 for a failed execl and from -1 for a process that went on running.
    EXPECT_EQ(service.WaitExit(kPatience), 1);
    const std::string out = service.Output();
    EXPECT_NE(out.find("cannot configure metrics"), std::string::npos) << out;
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
}

}  // namespace
