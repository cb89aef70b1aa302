#include "runtime/result.h"
// The bag lies above the wire:
#include "bag/name_bag.h"
