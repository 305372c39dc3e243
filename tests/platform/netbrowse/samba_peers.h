// Samba servers (nmbd and smbd) in network namespaces of the test's own,
// laid out after a NetworkShape, and a client namespace to browse them
// from.  Host 0 of a bridge on 198.18.NET.0/24 is the client, hosts 1..
// are the shape's servers in order (the first of each group is its master
// browser).  Every namespace gets /etc/netns/NS/hosts with the servers'
// names and a resolv.conf aimed at 127.0.0.1, so that no name query leaves
// it; the client gets the Samba client configuration libnetapi needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/netbrowse/network_shape.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {

class SambaPeers {
 public:
  // nullptr and *why when it could not be done; *skip tells a place without
  // namespaces or Samba (the test skips) from servers that did not start
  // (the test fails).
  static std::unique_ptr<SambaPeers> Start(const NetworkShape& shape, int net, std::string* why,
                                           bool* skip);

  Netns& client() { return bridge_->host(0); }
  // The servers' addresses, in the shape's order.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // Runs one of our test programs in the client namespace with
  // VTX_NETBROWSE_LIVE naming it and the servers' addresses in
  // VTX_NETBROWSE_ADDRESSES.  Its exit status (-1: did not run or timed out).
  int RunLive(const std::string& program, const std::vector<std::string>& args, std::string* output,
              int timeout_sec);
  // The servers' own logs, for the message of a failed test.
  std::string Logs() const;

 private:
  SambaPeers() = default;
  TempDir dir_;
  std::unique_ptr<NetnsBridge> bridge_;
  std::vector<std::string> addresses_;
  std::vector<std::string> server_dirs_;
};

}  // namespace vtx::testing
