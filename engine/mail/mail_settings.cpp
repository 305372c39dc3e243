#include "engine/mail/mail_settings.h"

#include "common/keepalive.h"
#include "engine/mail/smtp_sender.h"
#include "platform/registry/registry.h"

namespace vtx::engine {

std::string ReadMailHdrTo() {
  try {
    platform::Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey) &&
        reg.GetDataType("SMTP_HdrTo") == platform::RegDataType::String) {
      std::string value = reg.ReadString("SMTP_HdrTo");
      if (!value.empty() && value.find_first_of("\r\n<>") == std::string::npos) return value;
    }
  } catch (const platform::RegistryError&) {
    // The default serves: a mail must not fail over its To: header.
  }
  return kDefaultHdrTo;
}

}  // namespace vtx::engine
