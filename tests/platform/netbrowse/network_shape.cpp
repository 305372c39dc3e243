/*
 * Builds the sample network as data and turns a shape into the JSON text of a fixture file.
 * StandardShape keeps one constant shape for the whole program, with Server filling in what its
 * servers have in common. ShapeFixture walks a shape group by group and pairs servers with
 * addresses through one running counter.
 */
#include "tests/platform/netbrowse/network_shape.h"

#include <nlohmann/json.hpp>

namespace vtx::testing {
namespace {

ShapeServer Server(const std::string& name, const std::string& comment) {
  // The shares and the information a Samba 4 file server gives.
  return {name,
          comment,
          {{"pub", "Public share on " + name, 1}, {"IPC$", "IPC Service (" + comment + ")", 0}},
          6,
          1,
          0x00809a03};
}

}  // namespace

const NetworkShape& StandardShape() {
  static const NetworkShape shape{
      {{"VTXWG1", {Server("VTXSRV1", "Accounts and billing"), Server("VTXSRV2", "Print room")}},
       {"VTXWG2", {Server("VTXSRV3", "Lab bench 3")}}},
      "SMB Network"};
  return shape;
}

std::string ShapeFixture(const NetworkShape& shape, const std::vector<std::string>& addresses) {
  nlohmann::json domains = nlohmann::json::array();
  // Counts servers across all groups and is not reset between them, so in the standard shape
  // VTXSRV3, alone in the second group, takes addresses[2].
  size_t n = 0;
  for (const ShapeGroup& g : shape.groups) {
    nlohmann::json servers = nlohmann::json::array();
    for (const ShapeServer& s : g.servers) {
      nlohmann::json shares = nlohmann::json::array();
      for (const ShapeShare& sh : s.shares)
        shares.push_back({{"name", sh.name}, {"comment", sh.comment}, {"type", sh.type}});
      nlohmann::json server = {{"name", s.name},
                               {"comment", s.comment},
                               {"shares", shares},
                               {"info",
                                {{"version_major", s.version_major},
                                 {"version_minor", s.version_minor},
                                 {"type", s.type_bits},
                                 {"comment", s.comment}}}};
      // A server beyond the end of the list gets no "address" key at all, rather than an empty
      // one.
      if (n < addresses.size()) server["address"] = addresses[n];
      ++n;
      servers.push_back(server);
    }
    domains.push_back({{"name", g.name}, {"servers", servers}});
  }
  return nlohmann::json{{"provider", shape.provider}, {"domains", domains}}.dump(2);
}

}  // namespace vtx::testing
