// Every value of the file under a client name: the driver's list of names,
// then one query of those names; and the values of given names, where the
// list tells a value that cannot be read from one that is not there.
#pragma once

#include "session.h"
#include "value_output.h"

#include <attrclient/attrclient.h>

#include <string>
#include <vector>

namespace attrctl {

struct ValueListing {
    std::vector<NamedValue> values;
    // Values the file holds under the client name that this store cannot
    // read (another store's, or copied from another file).
    std::vector<Unreadable> unreadable;
    bool complete = true;  // false when the driver's list stopped short
    // A driver that lists no names refuses the listing flag; the names of the
    // client name's definitions are then the only names known, and values
    // without a definition stay unseen.
    bool byDefinitions = false;
};

// `session` gives the catalog of `client` when the driver lists no names.
ValueListing ListValues(IAttrFile* file, Session& session, const std::string& client);

// The values of `names`, in their order, nullopt where the file holds none;
// the names the file holds but cannot be read are left out of `values` and
// are in `unreadable`.
ValueListing GetValues(IAttrFile* file, const std::vector<std::string>& names);

}  // namespace attrctl
