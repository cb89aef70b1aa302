// Planted offences for the include check's own test; never compiled.
#pragma once
#  include "../../refdriver/engine.h"
#include "platform/../clientdll/driver/protocol.h"
#include <attrclient/attrclient.h>
