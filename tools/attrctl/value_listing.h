// Every value of the file under the client name: the driver's list of names,
// then one query of those names.
#pragma once

#include "value_output.h"

#include <attrclient/attrclient.h>

#include <vector>

namespace attrctl {

struct ValueListing {
    std::vector<NamedValue> values;
    bool complete = true;  // false when the driver's list stopped short
    // A driver that lists no names refuses the listing flag; the names of the
    // client name's definitions are then the only names known, and values
    // without a definition stay unseen.
    bool byDefinitions = false;
};

ValueListing ListValues(IAttrFile* file, IAttrCatalog* catalog);

}  // namespace attrctl
