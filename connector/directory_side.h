// The directory side's results.  OpenLDAPObject: 1 connected, otherwise one
// of the negative codes below; SearchLDAP: the number found (0 or more), or
// one of them.  The engine only tells > 0 from the rest.
//
// The library has no log of its own: with VTX_CONNECTOR_LDAP_DEBUG set (and
// not "0") in its environment it writes why a call failed to standard error,
// one line "Pelmcon: ..." a failure.  Passwords are never part of it.
#pragma once

namespace vtx::connector {

inline constexpr int kDirectoryBadArgument = -1;   // no domain, a bad record
inline constexpr int kDirectoryBadConfig = -2;     // the configuration or a password file
inline constexpr int kDirectoryNoServer = -3;      // no entry and no service record
inline constexpr int kDirectoryFailed = -4;        // connection, TLS, bind or search failed
inline constexpr int kDirectoryNotConnected = -5;  // a search without a connection
inline constexpr int kDirectoryNoMemory = -6;

}  // namespace vtx::connector
