// The client names that hold values on a file, as far as the system shows
// them. The library has no request for that list; on Linux the reference
// driver keeps each value in an extended attribute
// "user.attrclient.CLIENT.NAME" (docs/reference-driver.md), so the client
// names of the values kept there are read off the file's attribute names.
// Values that only the driver's database holds are not seen this way.
#pragma once

#include "command_line.h"

#include <attrclient/attrclient.h>

#include <string>
#include <vector>

namespace attrctl {

// WTF-8 client names, sorted; empty where the platform shows none.
std::vector<std::string> ClientNamesOnFile(AttrHandle handle);

// The client names whose values dump and cp read of one file: --client
// alone when given, else those the file shows and the default one.
std::vector<std::string> ClientNamesToRead(const CommandLine& line, AttrHandle handle);

}  // namespace attrctl
