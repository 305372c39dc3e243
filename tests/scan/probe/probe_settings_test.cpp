/*
 * Checks how ReadProbeSettings turns the registry value Probe_ConnectTimeoutMs into a connection
 * timeout. Each test works in a state directory of its own, writes the value or leaves it out, and
 * then reads the settings.
 */
#include "engine/scan/probe_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::testing {
namespace {

// A stored value and the timeout it should give.
struct SettingCase {
  const char* name;
  std::optional<int32_t> value;  // none: the value is missing
  int want_ms;
};

class ProbeSettingsRead : public ::testing::TestWithParam<SettingCase> {
 protected:
  vtx::testing::ScopedStateDir state_;
};

TEST_P(ProbeSettingsRead, BoundsTheConnectTimeout) {
  const SettingCase& c = GetParam();
  {
    // The inner block ends the life of this Registry before the settings are read.
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    if (c.value) reg.WriteInteger("Probe_ConnectTimeoutMs", *c.value);
  }
  EXPECT_EQ(ReadProbeSettings().ConnectTimeoutMs, c.want_ms);
}

// Values from 1 up to the cap are taken as they are. Zero and -5 give the default, not the nearest
// bound, while 100000 is cut to the cap.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeSettingsRead,
    ::testing::Values(SettingCase{"Missing", std::nullopt, kProbeConnectTimeoutDefaultMs},
                      SettingCase{"Given", 250, 250}, SettingCase{"One", 1, 1},
                      SettingCase{"Zero", 0, kProbeConnectTimeoutDefaultMs},
                      SettingCase{"Negative", -5, kProbeConnectTimeoutDefaultMs},
                      SettingCase{"AboveTheCap", 100000, kProbeConnectTimeoutMaxMs}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ProbeSettingsOther, AStringOrNoKeyGivesTheDefault) {
  vtx::testing::ScopedStateDir state;
  // Read before the key is created below, so this covers a missing key and not just a missing
  // value.
  EXPECT_EQ(ReadProbeSettings().ConnectTimeoutMs, kProbeConnectTimeoutDefaultMs) << "no key";
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    // The text is a valid number, but the value has the string type, so it is not converted and
    // the default applies.
    reg.WriteString("Probe_ConnectTimeoutMs", "500");
  }
  EXPECT_EQ(ReadProbeSettings().ConnectTimeoutMs, kProbeConnectTimeoutDefaultMs);
}

}  // namespace
}  // namespace vtx::engine::testing
