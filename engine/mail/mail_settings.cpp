/*
 * Reads the mail options from the registry's service key, opening the key afresh on each call and
 * keeping nothing between calls. The typed readers turn a missing or wrongly typed value into an
 * empty optional. The public functions put defaults in its place, and do the same when the key
 * does not open or a RegistryError is thrown.
 */
#include "engine/mail/mail_settings.h"

#include <optional>
#include <string_view>

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::engine {
namespace {

using platform::RegDataType;

std::optional<int32_t> ReadDword(const platform::Registry& reg, std::string_view name) {
  if (reg.GetDataType(name) != RegDataType::Integer) return std::nullopt;
  return reg.ReadInteger(name);
}

std::optional<std::string> ReadText(const platform::Registry& reg, std::string_view name) {
  RegDataType type = reg.GetDataType(name);
  if (type != RegDataType::String && type != RegDataType::ExpandString) return std::nullopt;
  return reg.ReadString(name);
}

}  // namespace

std::string ReadMailHdrTo() {
  // A registry error leaves the default: a mail must not fail over its
  // settings.
  try {
    platform::Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey)) {
      std::string value = ReadText(reg, "SMTP_HdrTo").value_or("");
      // Angle brackets are refused like line breaks, so a value written as "<a@b>" gives the
      // default address.
      if (!value.empty() && value.find_first_of("\r\n<>") == std::string::npos) return value;
    }
  } catch (const platform::RegistryError&) {
  }
  return kDefaultHdrTo;
}

MailTls ReadMailTls() {
  MailTls tls;
  try {
    platform::Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey)) {
      tls.Mode = ReadDword(reg, "SMTP_TLS").value_or(kMailTlsOpportunistic) == 0
                     ? kMailTlsOpportunistic
                     : kMailTlsRequired;
      tls.Verify = ReadDword(reg, "SMTP_TLSVerify").value_or(0) != 0;
      tls.CaFile = ReadText(reg, "SMTP_CAFile").value_or("");
    }
  } catch (const platform::RegistryError&) {
    // A fresh object, not tls: values read before the error are dropped rather than mixed with
    // defaults.
    return MailTls{};
  }
  return tls;
}

int32_t ReadMailFlushLimitSec() {
  int32_t limit = kDefaultFlushLimitSec;
  try {
    platform::Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey))
      limit = ReadDword(reg, "SMTP_FlushLimitSec").value_or(limit);
  } catch (const platform::RegistryError&) {
    return kDefaultFlushLimitSec;
  }
  // A value out of range is not clamped: 5 gives 120, not 10, while 10 and 3600 themselves are
  // kept.
  return limit >= kMinFlushLimitSec && limit <= kMaxFlushLimitSec ? limit : kDefaultFlushLimitSec;
}

}  // namespace vtx::engine
