// What calls into Samba's client libraries (libsmbclient, libnetapi) share:
// Samba keeps its configuration, caches and debug setup per process, so
// every call into it holds SambaLock(); and it prints some errors and
// prompts on standard output, which SambaStdio keeps away from ours.
#pragma once

#include <mutex>

namespace vtx::platform {

// Held around every call into Samba's client libraries.
std::mutex& SambaLock();

// While it lives (with SambaLock held): standard output goes to standard
// error and standard input reads /dev/null, so that what Samba prints never
// mixes with our output and nothing it asks for can read our input.
class SambaStdio final {
 public:
  SambaStdio();
  ~SambaStdio();
  SambaStdio(const SambaStdio&) = delete;
  SambaStdio& operator=(const SambaStdio&) = delete;

 private:
  int saved_out_ = -1;
  int saved_in_ = -1;
  bool out_was_closed_ = false;
  bool in_was_closed_ = false;
};

}  // namespace vtx::platform
