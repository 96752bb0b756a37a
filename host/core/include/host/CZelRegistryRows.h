// The registry's records as the rows a host shows: class names, module texts, aligned tables.
#pragma once

#include <string>
#include <vector>

#include "nxsrvis/srvRegistry.h"

namespace nxzel::host {

// The name a host knows the class by, or "" for a class of another module
// (or a text that is no identifier).
std::string zelKnownClassName(const std::string& clsidText);

// Whether something is at path (a file missing or out of reach is not).
bool zelFileExists(const std::string& path);

// A class record's module as shown: its path made safe to print, the
// location values when they are not the ones the registry hands out to
// modules ("  (under PATH, entry NAME)"), and "  [file missing]" when
// nothing is at the path.
std::string zelRecordModuleText(const srvClassRecord& record);

// The lines of an aligned table with the header "CLASS ID  NAME  MODULE",
// one row per record, each line indented two columns and without line feed;
// an unknown class's name is "-".
std::vector<std::string> zelClassRowLines(const std::vector<srvClassRecord>& records);

// The lines of an aligned table with the header "INTERFACE ID  NAME".
std::vector<std::string> zelInterfaceRowLines(const std::vector<srvInterfaceRecord>& records);

}  // namespace nxzel::host
