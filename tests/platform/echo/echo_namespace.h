// A network namespace for echo tests: its addresses sit on its lo (all of
// them local there), and nftables decides how each one treats echo
// requests.  Our own code reaches them through
// Netns::RunInside; nothing of it exists outside the namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace vtx::testing {

enum class EchoPeerKind {
  kAnswers,     // echo replies come back
  kSilent,      // requests vanish at the input hook: a clean time-out
  kRejects,     // an ICMP error comes back (reject_with: the nft icmp type)
  kUnsendable,  // requests are dropped at the output hook: sendto fails
};

struct EchoPeer {
  std::string address;  // inside 198.18.0.0/15 only
  EchoPeerKind kind = EchoPeerKind::kAnswers;
  std::string reject_with = "host-unreachable";
};

class EchoNamespace {
 public:
  // nullptr and *why when the namespace, the addresses or the rules
  // cannot be made (not root, no ip or nft); also for an address outside
  // 198.18.0.0/15.
  static std::unique_ptr<EchoNamespace> Create(const std::string& tag,
                                               const std::vector<EchoPeer>& peers,
                                               std::string* why);
  Netns& ns() { return *ns_; }
  // Lets every group open unprivileged ping sockets inside.
  bool EnablePingSockets(std::string* why);
  // A second namespace that reaches the peers over a veth (198.18.0.1/30
  // there, 198.18.0.2/30 here), so that a program that treats addresses of
  // its own machine as up at once (nmap) has to send its probes.
  std::unique_ptr<Netns> AddClient(const std::string& tag, std::string* why);

 private:
  std::unique_ptr<Netns> ns_;
};

// The address of dotted text, first octet in the most significant byte.
uint32_t AddressOf(const std::string& dotted);

}  // namespace vtx::testing
