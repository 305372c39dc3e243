// The mail settings that live outside EngineData, in the \Service key.  They
// are read when asked for, never written back, and a value of the wrong
// type counts as missing:
//
//   "SMTP_HdrTo"          string  the placeholder address of the To: header
//                                 (default kDefaultHdrTo)
//   "SMTP_TLS"            DWORD   0 STARTTLS when the server offers it, else
//                                 plain text (default); any other value: TLS
//                                 required, a server without STARTTLS gets
//                                 no mail (-3)
//   "SMTP_TLSVerify"      DWORD   0 any certificate is taken (default);
//                                 otherwise the certificate and the server
//                                 name are checked
//   "SMTP_CAFile"         string  with SMTP_TLSVerify: a PEM CA bundle that
//                                 vouches for the server (default: the
//                                 system's CA store)
//   "SMTP_FlushLimitSec"  DWORD   seconds the mail flush of a cycle may take,
//                                 kMinFlushLimitSec to kMaxFlushLimitSec;
//                                 missing or outside: kDefaultFlushLimitSec
#pragma once

#include <cstdint>
#include <string>

#include "engine/mail/smtp_sender.h"

namespace vtx::engine {

// Below the controller's keep-alive limit of 3 minutes, so that even a
// flush that never reports keeps the engine alive.
inline constexpr int32_t kDefaultFlushLimitSec = 120;
inline constexpr int32_t kMinFlushLimitSec = 10;
inline constexpr int32_t kMaxFlushLimitSec = 3600;

// The SMTP_HdrTo string value, or kDefaultHdrTo when it is missing, empty,
// unreadable or holds a line break.
std::string ReadMailHdrTo();

// SMTP_TLS, SMTP_TLSVerify and SMTP_CAFile; the defaults for what is missing
// or unreadable.
MailTls ReadMailTls();

// SMTP_FlushLimitSec as described above.
int32_t ReadMailFlushLimitSec();

}  // namespace vtx::engine
