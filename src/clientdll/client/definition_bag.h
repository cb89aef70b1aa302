// The texts of definition requests: how a text is named to a bag. Their
// reserved entries go through the reserved-key helpers.
#pragma once

#include "runtime/counted_string.h"
#include "runtime/text.h"
#include "clientdll/client/reserved_keys.h"

namespace attrclient {

// A counted string over the units of `text`, for naming an entry of a bag.
// A text beyond the 16-bit byte length is cut at the largest even length,
// which is longer than any entry name, so it never finds a shorter entry.
CountedString CountedView(const Text& text);

}  // namespace attrclient
