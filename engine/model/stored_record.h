// Common ground of the engine's stored records.
//
// Naming: every stored record comes in two parts.
//  - `XxxRecord` (for example `DynamicDataRecord`) is a packed plain struct
//    whose bytes are exactly the bytes of the database file.  It has no
//    constructor of its own, no pointers and no padding: every byte is a
//    named field or an explicit `ReservedNN` array, so copying the struct
//    copies the stored record byte for byte.
//  - `Xxx` (for example `DynamicData`) is the in-memory record: it derives
//    from `XxxRecord` through `LinkedRecord`, adds the real list link `Next`
//    (a native pointer that lives outside the stored bytes) and the
//    constructors with the engine's defaults.
// The engine header follows the same idea with the names `EngineDataStore`
// (stored) and `EngineData` (in memory).
//
// Unnamed stored fields are named after their width and offset (`ByteNN`,
// `WordNN`, `DwordNN`, `QwordNN`); bytes with no field are `ReservedNN[size]`.
// Each stored record also has a 4-byte `StoredNext` field where the list
// link was kept on disk: its value means nothing and is carried unchanged.
//
// Ownership: a record owns the rest of its list.  Destroying a record
// destroys every record reachable through `Next` (iteratively, so lists of
// any length are safe).  To destroy a single record, set its `Next` to
// null first.  The lists themselves are owned by `EngineData`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vtx::engine {

// Bit 31 of every record's flag word: the record is deleted.  Deleted
// records stay in their list until the next mount drops them; lookups pass
// over them.
inline constexpr uint32_t kDeletedFlag = 0x80000000u;

#pragma pack(push, 1)
// The first 8 bytes of every stored record: its own packed database
// address, 0 for a record never stored.
struct ZDB_TopHeader {
  uint64_t RecordAddress;
};
#pragma pack(pop)
static_assert(sizeof(ZDB_TopHeader) == 8);
static_assert(offsetof(ZDB_TopHeader, RecordAddress) == 0);

// In-memory part shared by the four record classes.  `Self` is the derived
// class, `Record` the packed stored struct.
template <class Self, class Record>
class LinkedRecord : public Record {
 public:
  static constexpr size_t kStoredSize = sizeof(Record);

  // The next record of the list, owned by this one.
  Self* Next = nullptr;

  LinkedRecord(const LinkedRecord&) = delete;
  LinkedRecord& operator=(const LinkedRecord&) = delete;

  // Destroys the rest of the list, one record at a time.
  ~LinkedRecord() {
    Self* p = Next;
    Next = nullptr;
    while (p != nullptr) {
      Self* after = p->Next;
      p->Next = nullptr;
      delete p;
      p = after;
    }
  }

  // The stored part, for whole-record copies.
  Record& Stored() { return *this; }
  const Record& Stored() const { return *this; }

  // The kStoredSize bytes that go to the database.
  const uint8_t* StoredBytes() const {
    return reinterpret_cast<const uint8_t*>(static_cast<const Record*>(this));
  }

  // Replaces the stored part with kStoredSize bytes from the database;
  // `Next` is left as it is.
  void LoadStored(const uint8_t* bytes) {
    Record loaded;
    std::memcpy(&loaded, bytes, kStoredSize);
    Stored() = loaded;
  }

 protected:
  // Starts with every stored byte zero.
  LinkedRecord() : Record{} {}
  explicit LinkedRecord(const Record& stored) : Record(stored) {}
};

// Puts `record` at the front of the list `head`.
template <class T>
void LinkFront(T*& head, T* record) {
  record->Next = head;
  head = record;
}

// Destroys a whole list; `head` may be null.
template <class T>
void DeleteList(T* head) {
  delete head;
}

}  // namespace vtx::engine
