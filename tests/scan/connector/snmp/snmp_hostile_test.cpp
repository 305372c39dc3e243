// The connector against an agent that breaks the rules: huge strings, values
// of the wrong type, a process table without end and one that loops.  The
// agent is a few lines of BER of the test's own, on a loopback address of a
// namespace of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/device_inventory.h"
#include "tests/scan/connector/connector_test_support.h"
#include "tests/support/netns.h"

namespace vtx::engine {
namespace {

using Bytes = std::string;

// Lengths below 128 take one byte. Longer ones take 0x82 and two bytes, high byte first: 300
// becomes 82 01 2C. Two bytes hold at most 65535, which bounds the value.
Bytes Tlv(uint8_t tag, const Bytes& value) {
  Bytes out(1, static_cast<char>(tag));
  const size_t n = value.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 255);
  }
  return out + value;
}

// The first two numbers share one byte, 1.3 giving 43, so ids needs at least two entries. The
// others are written in base 128, high digits first, with the top bit set on all but the last
// byte: 311 is 2 * 128 + 55 and becomes 82 37.
Bytes Oid(const std::vector<uint32_t>& ids) {
  Bytes v(1, static_cast<char>(ids[0] * 40 + ids[1]));
  for (size_t i = 2; i < ids.size(); ++i) {
    Bytes sub;
    uint32_t x = ids[i];
    sub.insert(sub.begin(), static_cast<char>(x & 127));
    while (x >>= 7) sub.insert(sub.begin(), static_cast<char>(0x80 | (x & 127)));
    v += sub;
  }
  return Tlv(0x06, v);
}

// The value of the TLV at *p (its tag checked when tag is not 0); moves *p
// past it.  Empty with *p at the end when the bytes are not BER.
Bytes Take(const Bytes& in, size_t* p, uint8_t tag) {
  // Leaving *p at the end makes later calls on the same buffer fail too, so a caller can chain
  // several and check just the last result.
  if (*p + 2 > in.size() || (tag && static_cast<uint8_t>(in[*p]) != tag)) return *p = in.size(), "";
  size_t n = static_cast<uint8_t>(in[*p + 1]), head = 2;
  // In the long form the low seven bits count the length bytes that follow: 82 01 2C gives head 4
  // and n 300.
  if (n & 0x80) {
    head += n & 0x7F;
    n = 0;
    for (size_t i = 2; i < head && *p + i < in.size(); ++i)
      n = (n << 8) | static_cast<uint8_t>(in[*p + i]);
  }
  // A length that runs past the buffer is refused here, before substr could quietly shorten the
  // value.
  if (*p + head + n > in.size()) return *p = in.size(), "";
  Bytes v = in.substr(*p + head, n);
  *p += head + n;
  return v;
}

enum class Walk { kEndless, kLooping };

// A version 2c agent: a GET gets the hostile system group, a GETBULK rows of
// hrSWRunName that never end (or that repeat the same name).
class HostileAgent {
 public:
  // Takes ownership of an already bound socket and starts answering at once.
  explicit HostileAgent(int fd) : fd_(fd), thread_([this] { Serve(); }) {}
  // The thread is joined before the socket is closed, so it never polls a closed descriptor.
  ~HostileAgent() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::atomic<Walk> walk{Walk::kEndless};
  std::atomic<int> requests{0};

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout is what lets the loop notice stop_ when no request arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Counted before the reply is sent, so a caller that has its answer also sees its request in
      // the count.
      ++requests;
      Bytes reply = Answer(Bytes(buf, static_cast<size_t>(n)));
      if (!reply.empty())
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  // Steps over the version and community, then reads the request's type from its tag before
  // unpacking it. The request id is echoed, as the client matches replies by it; without an id
  // there is no reply.
  Bytes Answer(const Bytes& in) {
    size_t p = 0;
    Bytes message = Take(in, &p, 0x30);
    p = 0;
    Take(message, &p, 0x02);
    Take(message, &p, 0x04);
    const uint8_t type = p < message.size() ? static_cast<uint8_t>(message[p]) : 0;
    Bytes pdu = Take(message, &p, 0);
    p = 0;
    Bytes id = Take(pdu, &p, 0x02);
    if (id.empty()) return "";
    Bytes binds;
    const std::vector<uint32_t> run_name = {1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 2};
    if (type == 0xA0) {
      Bytes descr = "Hardware: x - Software: Windows Version 6.3 (Build 17763 " + Bytes(60000, 'x');
      // The object identifier is sent as an octet string, the system name as an integer and the
      // user count as text. The description has the right type but is far too long.
      binds = Tlv(0x30, Oid({1, 3, 6, 1, 2, 1, 1, 1, 0}) + Tlv(0x04, descr)) +
              Tlv(0x30, Oid({1, 3, 6, 1, 2, 1, 1, 2, 0}) + Tlv(0x04, "1.3.6.1.4.1.311.1.1.3.1.1")) +
              Tlv(0x30, Oid({1, 3, 6, 1, 2, 1, 1, 5, 0}) + Tlv(0x02, Bytes(1, '\x07'))) +
              Tlv(0x30, Oid({1, 3, 6, 1, 2, 1, 25, 1, 5, 0}) + Tlv(0x04, "many"));
    } else {
      // A reply always holds 32 rows of about 1 kB, whatever number was asked for, and still fits
      // one datagram.
      for (int i = 0; i < 32; ++i) {
        std::vector<uint32_t> name = run_name;
        // row_ keeps counting across requests, so the endless walk always moves forward. The
        // looping one repeats index 1 within a single reply.
        name.push_back(walk == Walk::kLooping ? 1 : static_cast<uint32_t>(++row_));
        binds += Tlv(0x30, Oid(name) + Tlv(0x04, "explorer.exe" + Bytes(1000, 'y')));
      }
    }
    // The two zeros are the error status and error index, so the client takes the bindings as a
    // good answer.
    Bytes response =
        Tlv(0x02, id) + Tlv(0x02, Bytes(1, '\0')) + Tlv(0x02, Bytes(1, '\0')) + Tlv(0x30, binds);
    return Tlv(0x30, Tlv(0x02, Bytes(1, '\x01')) + Tlv(0x04, "public") + Tlv(0xA2, response));
  }

  int fd_;
  std::atomic<bool> stop_{false};
  uint32_t row_ = 0;
  // Declared last: Serve starts during construction and uses the members above, which must be
  // initialised by then.
  std::thread thread_;
};

constexpr uint32_t kHostile = 0x7F000009;

class SnmpHostileAgent : public ConnectorTest {
 protected:
  void SetUp() override {
    std::string why;
    ns_ = testing::Netns::Create("snmpbad", &why);
    // Skips before the base class is set up; TearDown still runs and tests ns_ for that reason.
    if (!ns_) GTEST_SKIP() << "no network namespace here: " << why;
    ConnectorTest::SetUp();
    int fd = -1;
    // A socket belongs to the namespace it was created in. Opening it inside lets the agent's
    // thread serve that namespace while running outside it.
    ASSERT_TRUE(ns_->RunInside([&] {
      fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(161);
      a.sin_addr.s_addr = htonl(kHostile);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        // A failed bind ends as -1 like a failed socket call, so one check afterwards covers both.
        fd = -1;
      }
    }));
    ASSERT_GE(fd, 0);
    agent_ = std::make_unique<HostileAgent>(fd);
    config_ = inventory_.File("snmp.json");
    testing::WriteFile(config_, R"({"agents": [{"range": "127.0.0.9", "version": "2c",
                                   "community": "public", "timeout_ms": 500, "retries": 0}]})");
    ::setenv("VTX_CONNECTOR_SNMP_CONFIG", config_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VTX_CONNECTOR_SNMP_CONFIG");
    if (ns_) ConnectorTest::TearDown();
    agent_.reset();
  }
  int Inside(const std::function<int()>& fn) {
    int rc = 1;
    EXPECT_TRUE(ns_->RunInside([&] { rc = fn(); }));
    return rc;
  }
  int Rows() {
    int n = 0;
    for (const connector::WMI_Row* r = rec_->Rows; r; r = r->Next) {
      // Checks the length of each name while counting: the agent sends 1012 characters per name.
      EXPECT_LE(std::strlen(r->Text), connector::kMaxProcessName);
      ++n;
    }
    return n;
  }

  std::unique_ptr<testing::Netns> ns_;
  std::unique_ptr<HostileAgent> agent_;
  std::string config_;
};

TEST_F(SnmpHostileAgent, HugeAndMistypedValuesAreCutOrIgnored) {
  ASSERT_EQ(Inside([&] { return Build("bad", kHostile); }), 0);
  const connector::WMI_Result* r = rec_->Result;
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->Description, nullptr);
  // Equal to the limit, not merely below it: the text is cut there, not dropped.
  EXPECT_EQ(std::strlen(r->Description), connector::kMaxText);
  EXPECT_EQ(r->Version, 0x06030000u);  // the cut text still has the Windows form
  EXPECT_EQ(r->ProductType, 0);        // an octet string is no object identifier
  EXPECT_EQ(r->ComputerName, nullptr);
  EXPECT_EQ(r->UserSearch, 0u);
}

TEST_F(SnmpHostileAgent, EndlessOrLoopingWalksStopAtTheRowBound) {
  ASSERT_EQ(Inside([&] { return Build("bad", kHostile); }), 0);
  ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Inside([&] { return lib_.QueryWMI(rec_); }), 0);
  // The agent would go on for ever, so it is the connector's own row bound that has to end the
  // walk.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Rows(), static_cast<int>(connector::kMaxProcesses));

  // The flag is atomic because the agent's thread reads it while building replies.
  agent_->walk = Walk::kLooping;
  const int before = agent_->requests;
  ASSERT_EQ(Inside([&] { return lib_.QueryWMI(rec_); }), 0);
  EXPECT_EQ(Rows(), 1);  // the second row does not follow the first
  // The repeat is already visible in the first reply, so the connector must stop without asking
  // again.
  EXPECT_EQ(agent_->requests - before, 1);
}

}  // namespace
}  // namespace vtx::engine
