// The mail settings read from the \Service key outside EngineData.
#include "engine/mail/mail_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

constexpr const char* kService = "\\Software\\Orvane Labs\\Vantorix\\Service";

TEST(MailSettings, MissingKeyGivesDefaults) {
  testing::ScopedStateDir state;
  MailTls tls = ReadMailTls();
  EXPECT_EQ(tls.Mode, kMailTlsOpportunistic);
  EXPECT_FALSE(tls.Verify);
  EXPECT_EQ(tls.CaFile, "");
  EXPECT_EQ(ReadMailFlushLimitSec(), kDefaultFlushLimitSec);
  EXPECT_EQ(ReadMailHdrTo(), kDefaultHdrTo);
}

TEST(MailSettings, ValuesWrongTypesAndRanges) {
  struct Case {
    const char* name;
    bool dword;
    int32_t number;
    const char* text;
    int32_t want_mode;
    bool want_verify;
    const char* want_ca;
    int32_t want_limit;
  };
  // Each row writes one value and expects the defaults for the others. A value of the wrong type
  // counts as missing: the text "1" switches on neither required TLS nor verification. For
  // SMTP_TLS the number 7 acts like 1. The flush limit takes 10 to 3600 inclusive; 9, 3601 and -1
  // fall back to 120 and are not moved to the nearest bound.
  const Case cases[] = {
      {"SMTP_TLS", true, 1, "", kMailTlsRequired, false, "", 120},
      {"SMTP_TLS", true, 7, "", kMailTlsRequired, false, "", 120},
      {"SMTP_TLS", false, 0, "1", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_TLSVerify", true, 1, "", kMailTlsOpportunistic, true, "", 120},
      {"SMTP_TLSVerify", false, 0, "1", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_CAFile", false, 0, "/etc/vantorix/ca.pem", kMailTlsOpportunistic, false,
       "/etc/vantorix/ca.pem", 120},
      {"SMTP_CAFile", true, 5, "", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_FlushLimitSec", true, 10, "", kMailTlsOpportunistic, false, "", 10},
      {"SMTP_FlushLimitSec", true, 3600, "", kMailTlsOpportunistic, false, "", 3600},
      {"SMTP_FlushLimitSec", true, 9, "", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_FlushLimitSec", true, 3601, "", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_FlushLimitSec", true, -1, "", kMailTlsOpportunistic, false, "", 120},
      {"SMTP_FlushLimitSec", false, 0, "60", kMailTlsOpportunistic, false, "", 120},
  };
  for (const Case& c : cases) {
    // A fresh state for each row keeps the value written by the previous row out of this one.
    testing::ScopedStateDir state;
    {
      // The inner block ends the life of the registry object before the settings are read back.
      platform::Registry reg;
      ASSERT_TRUE(reg.OpenKey(kService, true));
      if (c.dword) {
        reg.WriteInteger(c.name, c.number);
      } else {
        reg.WriteString(c.name, c.text);
      }
    }
    // Several rows share a name, so the failure text adds the type and both values to tell them
    // apart.
    const std::string why =
        std::string(c.name) + (c.dword ? " dword " : " text ") + std::to_string(c.number) + c.text;
    MailTls tls = ReadMailTls();
    EXPECT_EQ(tls.Mode, c.want_mode) << why;
    EXPECT_EQ(tls.Verify, c.want_verify) << why;
    EXPECT_EQ(tls.CaFile, c.want_ca) << why;
    EXPECT_EQ(ReadMailFlushLimitSec(), c.want_limit) << why;
  }
}

}  // namespace
}  // namespace vtx::engine
