// vtx-ldap-probe FOLDER DOMAIN: loads the connector from FOLDER, connects to
// DOMAIN's directory as the engine does and prints
// "open N computers C users U" (the searches only when connected).  The
// SRV test runs it inside a namespace of its own, where the resolver is the
// test's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/scan/connector_binding.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vtx-ldap-probe FOLDER DOMAIN\n");
    return 2;
  }
  vtx::engine::ConnectorLibrary lib;
  if (lib.LoadDirectorySet(argv[1]) != 1) {
    std::fprintf(stderr, "%s\n", lib.LoadError().c_str());
    return 1;
  }
  std::u16string domain;
  for (const char* p = argv[2]; *p; ++p) domain.push_back(static_cast<unsigned char>(*p));
  const int open = lib.OpenLDAPObject(domain);
  std::printf("open %d", open);
  if (open > 0) {
    vtx::connector::LDAP_Structure rec{};
    const int computers = lib.SearchLDAP(1, &rec);
    const int users = lib.SearchLDAP(0, &rec);
    std::free(rec.ResultText);
    std::printf(" computers %d users %d", computers, users);
  }
  std::printf("\n");
  lib.CloseLDAP();
  return 0;
}
