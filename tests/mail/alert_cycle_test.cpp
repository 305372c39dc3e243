// Alert mails from whole engine cycles to a real SMTP server on loopback:
// an IP range monitor whose port every address refuses, a listed device
// that is new and has no inventory, and a cycle without events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/mail/smtp_peer.h"
#include "tests/scan/probe/test_ports.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

class AlertCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AiosmtpdAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    peer_ = std::make_unique<SmtpPeer>("aiosmtpd.handlers.Mailbox", mail_.File("maildir"));
    ASSERT_TRUE(peer_->running());
    ConfigureEngine(db_.path() + "/");
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("SMTP_Server", "127.0.0.1");
    reg.WriteInteger("SMTP_Port", peer_->port());
    reg.WriteString("SMTP_Sender", "vantorix@example.org");
    reg.WriteString("Alert_Recipients", "ops@example.org");
  }
  void Commit(std::vector<std::string> args) {
    args.insert(args.begin(), db_.File("commit.bdat"));
    ProgramResult r = RunProgram(ProgramPath("vtx-commit"), args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  std::string Cycle() {
    ProgramResult r = RunProgram(ProgramPath("vtx-engine"), {}, {}, "", 120);
    const std::string log = WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
    EXPECT_EQ(r.exit_status, 0) << r.err << log;
    return log;
  }
  // The stored mail whose subject is subject, or empty.
  std::string MailWithSubject(const std::string& subject) {
    for (const std::string& m : peer_->Mails()) {
      if (HeaderOf(m, "Subject") == subject) return m;
    }
    return {};
  }

  ScopedStateDir state_;
  TempDir db_, mail_;
  std::unique_ptr<SmtpPeer> peer_;
};

TEST_F(AlertCycle, OneMailPerMonitorWithEveryAddressAndPresenceEventsInTheirOwn) {
  engine::testing::TestPorts ports("127.0.0.41");
  const uint16_t refused = ports.Closed();
  ASSERT_NE(refused, 0);
  Commit({"engine", "--log-level", "9"});
  Commit({"monitor", "--append", "--id", "5", "--kind", "192", "--range", "127.0.0.41-127.0.0.43",
          "--ports", std::to_string(refused)});
  WriteFile(db_.File("qm2_pc_alerts.txt"), "[quillmarch device list 2]=Alerts\r\n127.0.0.44\r\n");
  const std::string log = Cycle();
  EXPECT_NE(log.find("event(s) queued as alert mail"), std::string::npos) << log;
  EXPECT_EQ(log.find("Mail - send failure"), std::string::npos) << log;

  const std::string monitor = MailWithSubject("[Quillmarch Light] Monitor 5 (IP range monitor)");
  ASSERT_FALSE(monitor.empty()) << log;
  EXPECT_NE(monitor.find("Messages in this mail: 3"), std::string::npos) << monitor;
  for (const char* address : {"127.0.0.41", "127.0.0.42", "127.0.0.43"}) {
    EXPECT_NE(monitor.find(std::string(address) + ": port " + std::to_string(refused) +
                           " refused or did not answer"),
              std::string::npos)
        << address << "\n"
        << monitor;
  }
  EXPECT_EQ(HeaderOf(monitor, "X-RcptTo"), "ops@example.org");
  // The listed device has no inventory (no connector answer): the presence
  // step reports its status, in a mail of its own; its creation in another.
  const std::string status = MailWithSubject("[Quillmarch Light] Device status");
  ASSERT_FALSE(status.empty()) << log;
  EXPECT_NE(status.find("127.0.0.44: status 0x"), std::string::npos) << status;
  EXPECT_EQ(status.find("127.0.0.41"), std::string::npos) << status;
  const std::string created = MailWithSubject("[Quillmarch Light] New domains, devices and users");
  ASSERT_FALSE(created.empty()) << log;
  EXPECT_NE(created.find("new 127.0.0.44"), std::string::npos) << created;
  EXPECT_EQ(peer_->Mails().size(), 3u);
}

TEST_F(AlertCycle, ACycleWithoutEventsSendsNoMail) {
  Commit({"engine", "--log-level", "9"});
  const std::string log = Cycle();
  EXPECT_EQ(log.find("event(s) detected"), std::string::npos) << log;
  EXPECT_EQ(log.find("alert mail"), std::string::npos) << log;
  EXPECT_TRUE(peer_->Mails().empty());
}

}  // namespace
}  // namespace vtx::testing
