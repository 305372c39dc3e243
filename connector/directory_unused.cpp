// The directory entry points the engine binds but never calls: they exist
// because it asks for all six names.
#include "connector/exports.h"

int VtxDialogType(int, char16_t*) {
  return 0;
}
int VtxGetPerson(void*) {
  return 0;
}
int VtxSetPerson(void*, char16_t*, char16_t*) {
  return 0;
}
