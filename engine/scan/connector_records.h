// The records the engine and the connector library exchange in memory.  Both
// sides are compiled from this header, so the field order is the connector's
// interface: it is kept exactly, and the pointers have the native width (the
// offsets below are those of a 64-bit build; docs/connector.md gives them
// beside the offsets of a 32-bit build).
//
// Every buffer a record points to is allocated with malloc by whichever side
// fills it and released with free by the engine (ReleaseWmiRecord), so both
// sides must use the process's one C allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtx::connector {

// One row of a query result: a singly linked list, one text a row.
struct WMI_Row {
  WMI_Row* Next;
  char* Text;
};

inline constexpr int kWmiRowLists = 16;
inline constexpr int kWmiExtraTexts = 16;

// The inventory of one device, filled by BuildWMIBlock.  The engine reads the
// named fields; the row lists and the extra texts are the library's and are
// only released with the block.
struct WMI_Result {
  WMI_Row* Lists[kWmiRowLists];  // per-class rows
  char* Texts[kWmiExtraTexts];   // further texts (see kText* below)
  uint32_t Reserved[14];
  uint32_t Value64Low;   // low and high half of a 64-bit value; both
  uint32_t Value64High;  // 0xFFFFFFFF: none
  uint32_t Unused192;
  uint32_t Plus36;
  uint32_t Unused200;
  uint32_t Version;  // bits 16..31: 0xMMmm, bits 8..11: the service pack
  uint16_t Basic46;
  uint16_t Unused210;
  uint16_t Plus42;
  uint16_t Plus46;
  uint16_t Unused216;
  uint16_t Unused218;
  uint16_t ProductType;
  uint16_t ProductSuite;
  uint32_t Basic48;
  uint32_t Unused228;
  uint32_t Unused232;
  uint32_t UserSearch;  // non-zero: the logged-on user may be searched for
  char* Description;
  char* ComputerName;
  char* Domain;
  char* User;  // domain name, backslash, user name
};

// Indices into WMI_Result::Texts.
inline constexpr int kTextCaption = 0;
inline constexpr int kTextManufacturer = 1;
inline constexpr int kTextModel = 2;
inline constexpr int kTextSerial = 3;

// Word 0 after BuildWMIBlock.
inline constexpr uint32_t kValidBasic48 = 0x10;
inline constexpr uint32_t kValidBasic46 = 0xE0;

// Word 1: the next query is a process query.
inline constexpr uint32_t kOptionProcessQuery = 0x4;

inline constexpr size_t kWmiQuerySize = 1024;
inline constexpr size_t kWmiNamespaceSize = 1024;
inline constexpr size_t kWmiCallerSize = 8;
inline constexpr int kWmiLibraryPointers = 8;
inline constexpr int kWmiInterfaces = 4;

struct WMI_Interface {
  uint32_t Status;  // 0 before the call, validity bits after it
  uint32_t Options1;
  uint32_t Options2;
  uint32_t Reserved[4];
  uint32_t Address;  // IPv4, first octet in the most significant byte
  char* Caller;      // kWmiCallerSize bytes: the caller token
  char* Query;       // kWmiQuerySize bytes, or none
  char Namespace[kWmiNamespaceSize];
  void* LibraryData[kWmiLibraryPointers];  // malloc'ed buffers of the library
  WMI_Result* Result;
  WMI_Row* Rows;  // rows of the last query
  // The library's connection objects: released only by CleanMemory, never
  // freed by the engine.
  void* Interfaces[kWmiInterfaces];
  uint32_t Tail;
};

// The directory side's search record.
struct LDAP_Structure {
  uint32_t Word0;
  uint32_t AttributeCount;
  uint32_t Reserved[5];
  char16_t** Attributes;  // wide attribute names
  char16_t* ResultText;   // wide result of the last search, set by the library
};

// A 64-bit build; the 32-bit offsets are in docs/connector.md.
static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit build");
static_assert(offsetof(WMI_Row, Next) == 0 && offsetof(WMI_Row, Text) == 8);
static_assert(offsetof(WMI_Result, Lists) == 0);
static_assert(offsetof(WMI_Result, Texts) == 128);
static_assert(offsetof(WMI_Result, Reserved) == 256);
static_assert(offsetof(WMI_Result, Value64Low) == 312);
static_assert(offsetof(WMI_Result, Value64High) == 316);
static_assert(offsetof(WMI_Result, Unused192) == 320);
static_assert(offsetof(WMI_Result, Plus36) == 324);
static_assert(offsetof(WMI_Result, Unused200) == 328);
static_assert(offsetof(WMI_Result, Version) == 332);
static_assert(offsetof(WMI_Result, Basic46) == 336);
static_assert(offsetof(WMI_Result, Unused210) == 338);
static_assert(offsetof(WMI_Result, Plus42) == 340);
static_assert(offsetof(WMI_Result, Plus46) == 342);
static_assert(offsetof(WMI_Result, Unused216) == 344);
static_assert(offsetof(WMI_Result, Unused218) == 346);
static_assert(offsetof(WMI_Result, ProductType) == 348);
static_assert(offsetof(WMI_Result, ProductSuite) == 350);
static_assert(offsetof(WMI_Result, Basic48) == 352);
static_assert(offsetof(WMI_Result, Unused228) == 356);
static_assert(offsetof(WMI_Result, Unused232) == 360);
static_assert(offsetof(WMI_Result, UserSearch) == 364);
static_assert(offsetof(WMI_Result, Description) == 368);
static_assert(offsetof(WMI_Result, ComputerName) == 376);
static_assert(offsetof(WMI_Result, Domain) == 384);
static_assert(offsetof(WMI_Result, User) == 392);
static_assert(sizeof(WMI_Result) == 400);

static_assert(offsetof(WMI_Interface, Status) == 0);
static_assert(offsetof(WMI_Interface, Options1) == 4);
static_assert(offsetof(WMI_Interface, Options2) == 8);
static_assert(offsetof(WMI_Interface, Reserved) == 12);
static_assert(offsetof(WMI_Interface, Address) == 28);
static_assert(offsetof(WMI_Interface, Caller) == 32);
static_assert(offsetof(WMI_Interface, Query) == 40);
static_assert(offsetof(WMI_Interface, Namespace) == 48);
static_assert(offsetof(WMI_Interface, LibraryData) == 1072);
static_assert(offsetof(WMI_Interface, Result) == 1136);
static_assert(offsetof(WMI_Interface, Rows) == 1144);
static_assert(offsetof(WMI_Interface, Interfaces) == 1152);
static_assert(offsetof(WMI_Interface, Tail) == 1184);
static_assert(sizeof(WMI_Interface) == 1192);

static_assert(offsetof(LDAP_Structure, Word0) == 0);
static_assert(offsetof(LDAP_Structure, AttributeCount) == 4);
static_assert(offsetof(LDAP_Structure, Reserved) == 8);
static_assert(offsetof(LDAP_Structure, Attributes) == 32);
static_assert(offsetof(LDAP_Structure, ResultText) == 40);
static_assert(sizeof(LDAP_Structure) == 48);

}  // namespace vtx::connector
