// Opening the echo facility: when no kind of ICMP socket opens, the reason
// says what to grant; the process shares one facility; a test can put a
// fake in its place.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/echo/fake_echo.h"
#include "platform/echo/socket_echo.h"

namespace vtx::platform {
namespace {

// The sysctl as the facility quotes it ("1 0").
std::string PingGroupRange() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  // The numbers are read and joined again with one space, whatever blanks the kernel puts between
  // them. If the file cannot be read, both stay 0.
  long low = 0, high = 0;
  in >> low >> high;
  return std::to_string(low) + " " + std::to_string(high);
}

bool PingSocketsAllowedHere() {
  std::istringstream range(PingGroupRange());
  long low, high;
  range >> low >> high;
  // Both ends belong to the range, so "1 0" admits no group at all.
  return static_cast<long>(getegid()) >= low && static_cast<long>(getegid()) <= high;
}

// Drops CAP_NET_RAW from the calling thread only (capabilities are per
// thread); the other threads of the test keep it.
bool DropNetRawOnThisThread() {
  // Version 3 spreads the capabilities over two 32-bit blocks, hence the array of two. A pid of 0
  // means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_NET_RAW is 13, so this clears bit 13 of block 0. The other bits go back as capget read
  // them.
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

struct OpenCase {
  const char* name;
  unsigned kinds;
  bool drop_net_raw;
  std::vector<std::string> says;
  std::vector<std::string> never_says;
};

TEST(EchoOpen, WithoutAnySocketTheReasonNamesWhatIsMissing) {
  // With ping sockets allowed, the cases that include them would open and give no reason to check.
  if (PingSocketsAllowedHere()) GTEST_SKIP() << "ping sockets are allowed here";
  const std::string range = "net.ipv4.ping_group_range \"" + PingGroupRange() + "\"";
  const OpenCase cases[] = {
      {"both kinds, no CAP_NET_RAW", kPingSocket | kRawSocket, true, {"CAP_NET_RAW", range}, {}},
      {"ping sockets only", kPingSocket, false, {range, "group "}, {"CAP_NET_RAW"}},
      {"raw sockets only, no CAP_NET_RAW", kRawSocket, true, {"CAP_NET_RAW"}, {"ping_group"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 1;
    bool dropped = true;
    std::string why;
    // A thread of its own for each case: the lost capability ends with it and the next case starts
    // with the full set. The join comes before rc, dropped and why are read.
    std::thread([&] {
      if (c.drop_net_raw) dropped = DropNetRawOnThisThread();
      std::shared_ptr<EchoFacility> f;
      rc = OpenSocketEchoFacility(c.kinds, &f, &why);
    }).join();
    // Checked out here because a skip inside the lambda would leave only the lambda.
    if (!dropped) GTEST_SKIP() << "cannot drop CAP_NET_RAW on a thread here";
    EXPECT_EQ(rc, kEchoNoSocket);
    for (const std::string& s : c.says) EXPECT_NE(why.find(s), std::string::npos) << why;
    for (const std::string& s : c.never_says) EXPECT_EQ(why.find(s), std::string::npos) << why;
  }
}

TEST(EchoOpen, TheProcessSharesOneFacilityAndAFakeTakesItsPlace) {
  std::shared_ptr<EchoFacility> a, b;
  std::string why;
  if (OpenEchoFacility(&a, &why) != kEchoOpened) GTEST_SKIP() << why;
  ASSERT_EQ(OpenEchoFacility(&b, &why), kEchoOpened);
  EXPECT_EQ(a, b);
  {
    auto fake = std::make_shared<FakeEchoFacility>();
    // In force until the end of the block, when the shared facility comes back.
    ScopedFakeEcho scoped(fake);
    std::shared_ptr<EchoFacility> c;
    ASSERT_EQ(OpenEchoFacility(&c, &why), kEchoOpened);
    EXPECT_EQ(c, fake);
  }
  {
    // This form makes opening fail with the given code and text.
    ScopedFakeEcho failing(kEchoSetupFailed, "scripted");
    std::shared_ptr<EchoFacility> c;
    EXPECT_EQ(OpenEchoFacility(&c, &why), kEchoSetupFailed);
    EXPECT_EQ(why, "scripted");
  }
  std::shared_ptr<EchoFacility> d;
  ASSERT_EQ(OpenEchoFacility(&d, &why), kEchoOpened);
  // a still holds the first facility, so equal pointers mean the same object and not a new one at
  // a reused address.
  EXPECT_EQ(d, a);
}

}  // namespace
}  // namespace vtx::platform
