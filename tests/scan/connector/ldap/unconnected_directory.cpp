// The directory side of the stand-in libraries: it never connects.
#include "connector/exports.h"

int VtxOpenLdapObject(bool, char16_t*, int, int, char16_t*, char16_t*, char16_t*) {
  return 0;
}
int VtxSearchLdap(int, char16_t*, void*) {
  return 0;
}
void VtxCloseLdap() {}
