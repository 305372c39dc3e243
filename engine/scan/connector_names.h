// The entry points of the connector library, by the exact decorated names
// the library exports them under.
#pragma once

namespace vtx::connector {

// The WMI set: all five must resolve.
inline constexpr const char* kBuildWMIBlockName = "?BuildWMIBlock@@YAHPAUWMI_Interface@@@Z";
inline constexpr const char* kQueryWMIName = "?QueryWMI@@YAHPAUWMI_Interface@@@Z";
inline constexpr const char* kCleanMemoryName = "?CleanMemory@@YAHPAUWMI_Interface@@_N1@Z";
inline constexpr const char* kExecMethodWMIName =
    "?ExecMethodWMI@@YAHPAUWMI_Interface@@PAD11PAPAD@Z";
inline constexpr const char* kLaunchWMIControlName = "?LaunchWMIControl@@YAHPAUWMI_Interface@@@Z";

// The directory set: all six must resolve.
inline constexpr const char* kOpenLDAPObjectName = "?OpenLDAPObject@@YAH_NPAGHH111@Z";
inline constexpr const char* kSearchLDAPName = "?SearchLDAP@@YAHHPAGPAX@Z";
inline constexpr const char* kCloseLDAPName = "?CloseLDAP@@YAXXZ";
inline constexpr const char* kDialogTypeName = "?DialogType@@YAHHPAG@Z";
inline constexpr const char* kGetPersonName = "?GetPerson@@YAHPAX@Z";
inline constexpr const char* kSetPersonName = "?SetPerson@@YAHPAXPAG1@Z";

// The file names of the library, tried in this order for the directory set;
// the WMI set takes only the first.
inline constexpr const char* kConnectorFile = "Pelmcon.dll";
inline constexpr const char* kConnectorFileAlternative = "Pelmcon.exe";

}  // namespace vtx::connector
