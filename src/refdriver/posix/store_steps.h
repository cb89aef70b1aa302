// The steps of a write or removal in the Linux value store, in the order
// they happen, so that a test can stop the store between any two of them (or
// make one fail) and check what a fresh reader then finds.
#pragma once

#include "refdriver/stores.h"

#include <cstdint>

namespace attrclient::refdriver::posix {

enum class StoreStep : std::uint8_t {
    AttributeSet,        // a value was written into its attribute
    ReferencesRead,      // the rows the attributes refer to were read; no row is written yet
    RowsWritten,         // rows were written (or updated in place) in the transaction, not yet committed
    Committing,          // the commit is about to run; a failure here stands for a failed commit
    RowsCommitted,       // the rows are durable; no attribute refers to the new ones yet
    ReferenceSet,        // an attribute now refers to its row
    AttributeRemoved,    // a value's attribute was removed
    ReplacedRowDeleted,  // the row an attribute referred to before was deleted
    KeyedRowsCommitted,  // rows kept by identity were committed
    KeyedMarkSet,        // an attribute now marks its value's row kept by identity
};

class IStepHook {
public:
    // Ok to go on; any other status makes the store fail the step with it.
    virtual StoreStatus At(StoreStep step) = 0;

protected:
    ~IStepHook() = default;
};

}  // namespace attrclient::refdriver::posix
