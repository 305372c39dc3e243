// Where the connector finds a device's inventory file, and reading it.
//
// The folder is the environment variable VTX_CONNECTOR_INVENTORY when it is
// set and not empty, otherwise the folder "inventory" beside the library.
// A device's file is "NAME.json" (NAME from the record's namespace path
// \\NAME\...), or, when there is none, "A.B.C.D.json" after the record's
// address.  Files are opened without following links and must be regular.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::connector {

std::string InventoryFolder();

// NAME of a namespace path \\NAME\...; empty when the path has no usable
// name (none, longer than 255 characters, or one that is not a plain file
// name: "/", ".", "..").
std::string DeviceName(const char* path, size_t size);

// Reads the device's file into *bytes (at most kMaxInventoryFile + 1 bytes,
// so that a larger file shows).  1 read, 0 no file for the device, negative
// errno when a file is there but cannot be read.
int ReadDeviceFile(const std::string& folder, const std::string& name, uint32_t address,
                   std::string* bytes);

}  // namespace vtx::connector
