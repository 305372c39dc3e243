// Finding a domain's directory servers from its SRV records.  DNS queries
// stay inside a network namespace of the test, whose resolv.conf points at a
// small responder of the test's own; the connector runs there in a probe
// program.  Without a namespace the test skips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "connector/directory_side.h"
#include "tests/scan/connector/ldap/slapd_server.h"
#include "tests/support/netns.h"

namespace vtx::testing {
namespace {

struct SrvRecord {
  uint16_t priority, weight, port;
  std::string target;
};

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xFF));
}

std::string EncodeName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<char>(dot - start));
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  out.push_back('\0');
  return out;
}

// Answers SRV queries for one name from a table and every other query with
// "no such name", on a UDP socket bound inside the namespace.
class SrvResponder {
 public:
  SrvResponder(Netns& ns, std::string name, std::vector<SrvRecord> records)
      : name_(std::move(name)), records_(std::move(records)) {
    ns.RunInside([this] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(53);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~SrvResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries_;
      const std::string reply = Answer(std::string(buf, static_cast<size_t>(n)));
      if (!reply.empty())
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::string Answer(const std::string& q) const {
    // The question: labels from offset 12, then type and class.
    std::string name;
    size_t pos = 12;
    while (pos < q.size() && q[pos] != 0) {
      const size_t n = static_cast<unsigned char>(q[pos]);
      if (pos + 1 + n > q.size()) return {};
      if (!name.empty()) name += '.';
      for (size_t i = 0; i < n; ++i)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(q[pos + 1 + i])));
      pos += 1 + n;
    }
    if (pos + 5 > q.size()) return {};
    const uint16_t type = static_cast<uint16_t>((static_cast<unsigned char>(q[pos + 1]) << 8) |
                                                static_cast<unsigned char>(q[pos + 2]));
    const bool hit = name == name_ && type == 33;
    std::string r = q.substr(0, 2);
    Put16(&r, hit ? 0x8180 : 0x8183);  // a response; "no such name" unless hit
    Put16(&r, 1);
    Put16(&r, hit ? static_cast<uint16_t>(records_.size()) : 0);
    Put16(&r, 0);
    Put16(&r, 0);
    r += q.substr(12, pos + 5 - 12);
    if (!hit) return r;
    for (const SrvRecord& rec : records_) {
      Put16(&r, 0xC00C);  // the name of the question
      Put16(&r, 33);
      Put16(&r, 1);
      Put16(&r, 0);
      Put16(&r, 60);
      const std::string target = EncodeName(rec.target);
      Put16(&r, static_cast<uint16_t>(6 + target.size()));
      Put16(&r, rec.priority);
      Put16(&r, rec.weight);
      Put16(&r, rec.port);
      r += target;
    }
    return r;
  }

  std::string name_;
  std::vector<SrvRecord> records_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

bool Listening(Netns& ns, const std::string& address, int port) {
  bool up = false;
  ns.RunInside([&] { up = WaitForListener(address, port, 5000); });
  return up;
}

TEST(DirectorySrv, FindsTheServersOfADomainFromItsServiceRecords) {
  if (!SlapdServer::Installed()) GTEST_SKIP() << "slapd is not installed";
  std::string why;
  std::unique_ptr<Netns> ns = Netns::Create("ldapsrv", &why);
  if (!ns) GTEST_SKIP() << "no network namespace here: " << why;
  ASSERT_TRUE(
      ns->WriteEtcFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
  ASSERT_TRUE(ns->WriteEtcFile(
      "hosts",
      "127.0.0.1 localhost dc1.eco.test\n127.0.0.2 dc2.eco.test\n127.0.0.3 dc3.eco.test\n"));

  // Two servers that tell apart by their users.
  const std::string computer =
      "dn: cn=WS01,ou=Computers," + std::string(kSuffix) + "\nobjectClass: computer\ncn: WS01\n\n";
  SlapdServer two_users, one_user;
  ASSERT_TRUE(two_users.Prepare(
      {BaseLdif() + UserLdif("Alice Admin") + UserLdif("Bob User") + computer, "", false}, &why))
      << why;
  ASSERT_TRUE(one_user.Prepare({BaseLdif() + UserLdif("Carol") + computer, "", false}, &why))
      << why;
  ASSERT_GT(
      ns->Spawn(two_users.Command("ldap://127.0.0.1:3890/"), two_users.dir().File("slapd.log")), 0);
  ASSERT_GT(ns->Spawn(one_user.Command("ldap://127.0.0.3:3891/"), one_user.dir().File("slapd.log")),
            0);
  ASSERT_TRUE(Listening(*ns, "127.0.0.1", 3890));
  ASSERT_TRUE(Listening(*ns, "127.0.0.3", 3891));

  // Tried in this order: dc2 (the lowest priority; nothing listens there),
  // then of the two of priority 20 the heavier, dc3.
  SrvResponder dns(*ns, "_ldap._tcp.eco.test",
                   {{20, 10, 3890, "dc1.eco.test"},
                    {10, 0, 3899, "dc2.eco.test"},
                    {20, 50, 3891, "dc3.eco.test"}});
  ASSERT_TRUE(dns.ok());

  TempDir files;
  const std::string probe = std::string(VTX_PROBE);
  auto run = [&](const std::string& config, const std::string& domain) {
    std::string out;
    const int rc = ns->Exec(
        {"env", "VTX_CONNECTOR_LDAP_CONFIG=" + config, probe, VTX_CONNECTOR_DIR, domain}, &out, 60);
    EXPECT_EQ(rc, 0) << out;
    // The first line; the connector's own (VTX_CONNECTOR_LDAP_DEBUG) follow.
    return out.substr(0, out.find('\n') + 1);
  };
  // No configuration file: every domain is looked up; the base DN follows
  // the domain's name.
  EXPECT_EQ(run(files.File("none.json"), "eco.test"), "open 1 computers 1 users 1\n");
  EXPECT_GE(dns.queries(), 1);
  EXPECT_EQ(run(files.File("none.json"), "other.test"),
            "open " + std::to_string(connector::kDirectoryNoServer) + "\n");
  // A configuration that says no look-ups.
  WriteFile(files.File("off.json"), R"({"srv_lookup": false})");
  const int before = dns.queries();
  EXPECT_EQ(run(files.File("off.json"), "eco.test"),
            "open " + std::to_string(connector::kDirectoryNoServer) + "\n");
  EXPECT_EQ(dns.queries(), before);
}

}  // namespace
}  // namespace vtx::testing
