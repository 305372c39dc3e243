// Local SMTP peers for the mail tests: an aiosmtpd server that stores what
// it receives in a Maildir, and raw listeners that hang up at once or
// stall.  All on 127.0.0.1 only.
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

// Writes a self-signed certificate for the address 127.0.0.1 (also usable as
// its own CA file) and its key into dir as cert.pem and key.pem.  False when
// openssl is missing or fails.
bool MakeTestCertificate(const std::string& dir);

// The value of the header `name` of a stored mail (LF line ends), or
// "<missing>".  A folded value is returned with its folds.
std::string HeaderOf(const std::string& mail, const std::string& name);

class SmtpPeer {
 public:
  // handler: "aiosmtpd.handlers.Mailbox" or a class of test_handlers.py;
  // options: further aiosmtpd options (such as --tlscert).  Starts the
  // server, its output going to mail_dir + ".log", and waits until it
  // accepts connections.
  SmtpPeer(const std::string& handler, const std::string& mail_dir,
           const std::vector<std::string>& options = {});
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

// Accepts connections on 127.0.0.1 and then, by its mode, closes each at
// once, keeps it open without a word, or sends the banner and nothing more.
class RawPeer {
 public:
  enum class Mode { kHangUp, kSilent, kBannerOnly };
  explicit RawPeer(Mode mode);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vtx::testing
