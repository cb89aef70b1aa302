// Planted offences for the include check's own test; never compiled.
#pragma once
#include "refdriver/./engine.h"
#include "wire/entry_reader.h"
#include <attrclient/attrclient.h>
