#include "connector/dns_srv.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

namespace vtx::connector {
namespace {

// Reads the SRV records of an answer into *out.
void ParseAnswer(const unsigned char* answer, int len, std::vector<SrvTarget>* out) {
  ns_msg msg;
  if (ns_initparse(answer, len, &msg) < 0) return;
  const int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) return;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    SrvTarget t;
    t.priority = static_cast<uint16_t>(ns_get16(rd));
    t.weight = static_cast<uint16_t>(ns_get16(rd + 2));
    t.port = static_cast<uint16_t>(ns_get16(rd + 4));
    char host[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof host) < 0)
      continue;
    t.host = host;
    // "." is the domain's way of saying that it has no such service.
    if (t.host.empty() || t.host == "." || t.port == 0) continue;
    out->push_back(std::move(t));
  }
}

}  // namespace

std::vector<SrvTarget> LookUpLdapServers(const std::string& domain, std::string* error) {
  std::vector<SrvTarget> targets;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    *error = "the resolver cannot be set up";
    return targets;
  }
  state.retrans = std::min(state.retrans, 2);
  state.retry = std::min(state.retry, 2);
  const std::string name = "_ldap._tcp." + domain;
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int len = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                             static_cast<int>(answer.size()));
  res_nclose(&state);
  if (len < 0) {
    *error = "no service record " + name;
    return targets;
  }
  ParseAnswer(answer.data(), std::min(len, static_cast<int>(answer.size())), &targets);
  std::stable_sort(targets.begin(), targets.end(), [](const SrvTarget& a, const SrvTarget& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  if (targets.size() > kMaxSrvTargets) targets.resize(kMaxSrvTargets);
  if (targets.empty()) *error = "no usable service record " + name;
  return targets;
}

}  // namespace vtx::connector
