// The directory side: the six entry points exist and answer "not
// connected" until the directory access is built.
#include "connector/exports.h"

int VtxOpenLdapObject(bool, char16_t*, int, int, char16_t*, char16_t*, char16_t*) {
  return 0;
}
int VtxSearchLdap(int, char16_t*, void*) {
  return 0;
}
void VtxCloseLdap() {}
int VtxDialogType(int, char16_t*) {
  return 0;
}
int VtxGetPerson(void*) {
  return 0;
}
int VtxSetPerson(void*, char16_t*, char16_t*) {
  return 0;
}
