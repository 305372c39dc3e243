// Local SMTP peers for the mail tests: an aiosmtpd server that stores what
// it receives in a Maildir, and a listener that hangs up at once.  Both on
// 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vtx::testing {

// True when python3 can run aiosmtpd.
bool AiosmtpdAvailable();

// A port on 127.0.0.1 that nothing listens on (free a moment ago).
int UnusedPort();

class SmtpPeer {
 public:
  // handler: "aiosmtpd.handlers.Mailbox" or a class of test_handlers.py.
  // Starts the server and waits until it accepts connections.
  SmtpPeer(const std::string& handler, const std::string& mail_dir);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  bool running() const { return pid_ > 0 && ready_; }
  int port() const { return port_; }
  // The stored mails, each as its text with LF line ends.
  std::vector<std::string> Mails() const;

 private:
  std::string mail_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// Accepts connections on 127.0.0.1 and closes each at once.
class HangUpPeer {
 public:
  HangUpPeer();
  ~HangUpPeer();
  HangUpPeer(const HangUpPeer&) = delete;
  HangUpPeer& operator=(const HangUpPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vtx::testing
