/*
 * Builds a network namespace in which every test address treats echo requests in a chosen way.
 * Create checks the addresses, puts them on lo and loads one nftables table, passing both to the
 * tools as files in a TempDir that lasts until the commands are done. Commands go through Run,
 * which turns a non-zero exit into a reason for the caller. AddClient builds on a finished
 * EchoNamespace and joins a second namespace to it.
 */
#include "tests/platform/echo/echo_namespace.h"

#include <arpa/inet.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

// A /15 leaves 17 host bits, which the shift drops, so 198.18.x.x and 198.19.x.x both match. Text
// that AddressOf cannot read becomes 0 and is refused here too.
bool InBenchmarkRange(uint32_t a) {
  return (a >> 17) == (AddressOf("198.18.0.0") >> 17);
}

bool Run(Netns& ns, const std::vector<std::string>& argv, std::string* why) {
  std::string out;
  if (ns.Exec(argv, &out) == 0) return true;
  if (why) {
    *why = argv[0] + " in the namespace failed";
    if (!out.empty()) *why += ": " + out;
  }
  return false;
}

// Gives "{ a, b }" for two addresses. RulesFor calls it only with lists that are not empty.
std::string AddressSet(const std::vector<std::string>& addresses) {
  std::string set = "{ ";
  for (size_t i = 0; i < addresses.size(); ++i) set += (i ? ", " : "") + addresses[i];
  return set + " }";
}

// Sorts the peers by kind, with one reject rule for each ICMP type. A peer that answers gets no
// rule: its address is local, so the kernel replies by itself.
std::string RulesFor(const std::vector<EchoPeer>& peers) {
  std::vector<std::string> silent, unsendable;
  std::map<std::string, std::vector<std::string>> rejects;
  for (const EchoPeer& p : peers) {
    if (p.kind == EchoPeerKind::kSilent) silent.push_back(p.address);
    if (p.kind == EchoPeerKind::kUnsendable) unsendable.push_back(p.address);
    if (p.kind == EchoPeerKind::kRejects) rejects[p.reject_with].push_back(p.address);
  }
  // The hook makes the difference: a drop on input loses the request after a successful send, a
  // drop on output makes the send itself fail.
  std::string in, out;
  if (!silent.empty())
    in += "    ip daddr " + AddressSet(silent) + " icmp type echo-request drop\n";
  for (const auto& [type, addresses] : rejects) {
    in += "    ip daddr " + AddressSet(addresses) +
          " icmp type echo-request reject with icmp type " + type + "\n";
  }
  if (!unsendable.empty())
    out += "    ip daddr " + AddressSet(unsendable) + " icmp type echo-request drop\n";
  return "table ip vtxecho {\n"
         "  chain in {\n    type filter hook input priority 0;\n" +
         in +
         "  }\n"
         "  chain out {\n    type filter hook output priority 0;\n" +
         out + "  }\n}\n";
}

}  // namespace

uint32_t AddressOf(const std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

std::unique_ptr<EchoNamespace> EchoNamespace::Create(const std::string& tag,
                                                     const std::vector<EchoPeer>& peers,
                                                     std::string* why) {
  // Runs before anything is created, so a refused address leaves nothing to undo.
  for (const EchoPeer& p : peers) {
    if (!InBenchmarkRange(AddressOf(p.address))) {
      if (why) *why = p.address + " is outside 198.18.0.0/15";
      return nullptr;
    }
  }
  std::unique_ptr<EchoNamespace> e(new EchoNamespace());
  e->ns_ = Netns::Create(tag, why);
  if (!e->ns_) return nullptr;
  Netns& ns = *e->ns_;
  TempDir dir;
  std::string batch;
  // On lo a wider prefix would make its whole range local; /32 keeps it to the one address.
  for (const EchoPeer& p : peers) batch += "addr add " + p.address + "/32 dev lo\n";
  WriteFile(dir.File("addresses"), batch);
  WriteFile(dir.File("rules.nft"), RulesFor(peers));
  // Errors of our rejects come back on lo; no rate limit may swallow them.
  if (!Run(ns, {"ip", "-batch", dir.File("addresses")}, why) ||
      !Run(ns, {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"}, why) ||
      !Run(ns, {"nft", "-f", dir.File("rules.nft")}, why))
    return nullptr;
  return e;
}

bool EchoNamespace::EnablePingSockets(std::string* why) {
  return Run(*ns_, {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}, why);
}

// The order matters: the veth pair must exist before either end gets an address, and the route
// comes last because its gateway has to be reachable over a link that is up.
std::unique_ptr<Netns> EchoNamespace::AddClient(const std::string& tag, std::string* why) {
  std::unique_ptr<Netns> client = Netns::Create(tag, why);
  if (!client) return nullptr;
  if (!Run(*client,
           {"ip", "link", "add", "c0", "type", "veth", "peer", "name", "e0", "netns", ns_->name()},
           why) ||
      !Run(*client, {"ip", "addr", "add", "198.18.0.1/30", "dev", "c0"}, why) ||
      !Run(*client, {"ip", "link", "set", "c0", "up"}, why) ||
      !Run(*ns_, {"ip", "addr", "add", "198.18.0.2/30", "dev", "e0"}, why) ||
      !Run(*ns_, {"ip", "link", "set", "e0", "up"}, why) ||
      !Run(*client, {"ip", "route", "add", "198.18.0.0/15", "via", "198.18.0.2"}, why))
    return nullptr;
  return client;
}

}  // namespace vtx::testing
