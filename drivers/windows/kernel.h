// The kernel's own headers, for the files of the driver that talk to the
// kernel. mingw-w64's <intrin.h> and the DDK's <wdm.h> both define the two
// bit-test intrinsics, which C++ refuses; the DDK's definitions are kept.
#pragma once

#ifndef POOL_TAGGING
#define POOL_TAGGING 1  // the tagged pool calls, not their untagged fallbacks
#endif
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ntddk.h>
