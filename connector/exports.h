// The library's entry points.  Each is defined under a stand-in name of the
// length of its decorated name ('?' and '@' written as '_'), which
// vtx-export-names replaces by the decorated name after the link.
#pragma once

#include <cstdint>

#include "engine/scan/connector_records.h"

#define VTX_EXPORT(standin) __asm__(standin) __attribute__((visibility("default")))

extern "C" {
using vtx::connector::WMI_Interface;

int VtxBuildWmiBlock(WMI_Interface* rec) VTX_EXPORT("_BuildWMIBlock__YAHPAUWMI_Interface___Z");
int VtxQueryWmi(WMI_Interface* rec) VTX_EXPORT("_QueryWMI__YAHPAUWMI_Interface___Z");
int VtxCleanMemory(WMI_Interface* rec, bool disconnect, bool drop_rows)
    VTX_EXPORT("_CleanMemory__YAHPAUWMI_Interface___N1_Z");
int VtxExecMethodWmi(WMI_Interface* rec, char* object, char* method, char* arguments, char** out)
    VTX_EXPORT("_ExecMethodWMI__YAHPAUWMI_Interface__PAD11PAPAD_Z");
int VtxLaunchWmiControl(WMI_Interface* rec)
    VTX_EXPORT("_LaunchWMIControl__YAHPAUWMI_Interface___Z");

int VtxOpenLdapObject(bool secure, char16_t* user, int port, int flags, char16_t* domain,
                      char16_t* server, char16_t* password)
    VTX_EXPORT("_OpenLDAPObject__YAH_NPAGHH111_Z");
int VtxSearchLdap(int computers, char16_t* filter, void* record)
    VTX_EXPORT("_SearchLDAP__YAHHPAGPAX_Z");
void VtxCloseLdap() VTX_EXPORT("_CloseLDAP__YAXXZ");
int VtxDialogType(int kind, char16_t* text) VTX_EXPORT("_DialogType__YAHHPAG_Z");
int VtxGetPerson(void* person) VTX_EXPORT("_GetPerson__YAHPAX_Z");
int VtxSetPerson(void* person, char16_t* name, char16_t* value)
    VTX_EXPORT("_SetPerson__YAHPAXPAG1_Z");
}
