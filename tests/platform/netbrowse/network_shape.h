// The network both browsing backends are checked against: two workgroups
// with three servers and their shares.  The fixture backend reads it as a
// fixture file; the live run finds it as Samba servers in test namespaces
// (samba_peers.h) that are configured from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::testing {

struct ShapeShare {
  std::string name;
  std::string comment;
  uint32_t type;  // resource type
};

struct ShapeServer {
  std::string name;  // NetBIOS name, upper case
  std::string comment;
  std::vector<ShapeShare> shares;
  uint32_t version_major, version_minor;
  uint32_t type_bits;  // server type bits
};

struct ShapeGroup {
  std::string name;
  std::vector<ShapeServer> servers;  // the first is the group's master browser
};

struct NetworkShape {
  std::vector<ShapeGroup> groups;
  std::string provider;  // the provider name entries carry
};

// VTXWG1 with VTXSRV1 and VTXSRV2, VTXWG2 with VTXSRV3; each server has a
// disk share "pub" and the IPC$ share; version 6.1 and the type bits a
// Samba server reports.
const NetworkShape& StandardShape();

// The shape as a fixture network file (docs/fixture-network.md), each
// server at its address of `addresses` in order (none when shorter).
std::string ShapeFixture(const NetworkShape& shape, const std::vector<std::string>& addresses);

}  // namespace vtx::testing
