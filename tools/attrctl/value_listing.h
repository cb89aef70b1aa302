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
};

ValueListing ListValues(IAttrFile* file);

}  // namespace attrctl
