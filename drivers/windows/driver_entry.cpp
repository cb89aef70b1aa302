// The driver's entry and exit: one device, \Device\QELVAR, reached by user
// programs as "\\.\QELVAR" through its link in \DosDevices.
#include "kernel.h"

#include "device_state.h"
#include "irp_dispatch.h"

#include <new>

namespace attrdrv {
namespace {

UNICODE_STRING DeviceName() {
    static const wchar_t name[] = L"\\Device\\QELVAR";
    // Length leaves out the terminating null and MaximumLength includes it, both in bytes. The
    // array is static because the returned struct only points at it.
    return UNICODE_STRING{sizeof(name) - sizeof(wchar_t), sizeof(name), const_cast<wchar_t*>(name)};
}

UNICODE_STRING LinkName() {
    static const wchar_t name[] = L"\\DosDevices\\QELVAR";
    return UNICODE_STRING{sizeof(name) - sizeof(wchar_t), sizeof(name), const_cast<wchar_t*>(name)};
}

void Unload(PDRIVER_OBJECT driver) {
    // The link goes first, so the name never leads to a deleted device.
    UNICODE_STRING link = LinkName();
    IoDeleteSymbolicLink(&link);
    if (PDEVICE_OBJECT device = driver->DeviceObject) {
        // The state lives in the extension, which is freed with the device, so its destructor has
        // to be called by hand before that.
        StateOf(device).~DeviceState();
        IoDeleteDevice(device);
    }
}

}  // namespace
}  // namespace attrdrv

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    using namespace attrdrv;
    UNICODE_STRING deviceName = DeviceName();
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceState), &deviceName, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;

    // The extension comes zeroed; the state is built in place.
    DeviceState* state = ::new (device->DeviceExtension) DeviceState{};
    KeInitializeMutex(&state->lock, 0);
    state->counters.size = sizeof(Counters);
    UNICODE_STRING link = LinkName();
    status = IoCreateSymbolicLink(&link, &deviceName);
    // The system does not call DriverUnload after a failed DriverEntry, so the state and the
    // device are undone here, in that order.
    if (!NT_SUCCESS(status)) {
        state->~DeviceState();
        IoDeleteDevice(device);
        return status;
    }

    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->DriverUnload = Unload;
    // The I/O manager refuses opens while this flag is set; clearing it last means the dispatch
    // table is complete before a request can arrive.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
