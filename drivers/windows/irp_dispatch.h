// The driver's handlers of the I/O requests it serves.
#pragma once

#include "kernel.h"

namespace attrdrv {

// Create, close and cleanup of a handle to the device.
NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);

// Device-control requests: the protocol's codes and the test counters.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);

}  // namespace attrdrv
