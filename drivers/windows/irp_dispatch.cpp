#include "irp_dispatch.h"

#include "device_state.h"
#include "status_of_error.h"

#include <cstring>

namespace attrdrv {
namespace {

// The table agrees with the DDK's names of the statuses it completes with.
static_assert(StatusOfError(1) == static_cast<std::uint32_t>(STATUS_INVALID_DEVICE_REQUEST));
static_assert(StatusOfError(122) == static_cast<std::uint32_t>(STATUS_BUFFER_TOO_SMALL));
static_assert(StatusOfError(234) == static_cast<std::uint32_t>(STATUS_BUFFER_OVERFLOW));
static_assert(StatusOfError(1168) == static_cast<std::uint32_t>(STATUS_NOT_FOUND));

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Each open of the device gets a number, kept in its file object, so that the
// counters can say which open a request came through.
std::uint32_t OpenNumberOf(PIO_STACK_LOCATION stack) {
    return stack->FileObject != nullptr
               ? static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(stack->FileObject->FsContext))
               : 0;
}

void CountRequest(Counters& counters, std::uint32_t code, std::uint32_t open) {
    const int slot = ProtocolSlot(code);
    if (slot < 0) {
        ++counters.otherRequests;
        return;
    }
    ++counters.requests[slot];
    counters.lastOpenOf[slot] = open;
}

NTSTATUS ReadCounters(const Counters& counters, void* out, ULONG outSize, ULONG_PTR& information) {
    if (outSize < sizeof(Counters)) {
        information = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, &counters, sizeof(Counters));
    information = sizeof(Counters);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    DeviceState& state = StateOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Under Wine the I/O manager passes no security context.
    const PIO_SECURITY_CONTEXT security = stack->Parameters.Create.SecurityContext;
    DeviceLock lock(state);
    const std::uint32_t open = ++state.counters.opens;
    state.counters.lastOpenAccess = security != nullptr ? security->DesiredAccess : 0;
    if (stack->FileObject != nullptr) stack->FileObject->FsContext = reinterpret_cast<PVOID>(ULONG_PTR{open});
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    DeviceState& state = StateOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
        DeviceLock lock(state);
        ++state.counters.closes;
        state.counters.lastClosed = OpenNumberOf(stack);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    DeviceState& state = StateOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* const buffer = irp->AssociatedIrp.SystemBuffer;

    DeviceLock lock(state);
    if (code == IOCTL_ATTRDRV_READ_COUNTERS) {
        ULONG_PTR information = 0;
        const NTSTATUS status = buffer != nullptr ? ReadCounters(state.counters, buffer, outSize, information)
                                                  : STATUS_BUFFER_TOO_SMALL;
        return Complete(irp, status, information);
    }
    CountRequest(state.counters, code, OpenNumberOf(stack));
    // Only buffered transfer has its bytes in the system buffer; the other
    // methods hand over caller addresses, which this driver never touches.
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (buffer == nullptr && (inSize != 0 || outSize != 0)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);

    std::uint32_t returned = 0;
    const std::uint32_t error = state.engine.Handle(code, buffer, inSize, buffer, outSize, &returned);
    // Bytes reach the caller on success, and with ERROR_MORE_DATA the four
    // bytes of the size needed.
    const NTSTATUS status = static_cast<NTSTATUS>(StatusOfError(error));
    if (status == STATUS_BUFFER_OVERFLOW) ++state.counters.overflows;
    const bool copiesOut = NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW;
    const ULONG_PTR information = copiesOut && returned <= outSize ? returned : 0;
    return Complete(irp, status, information);
}

}  // namespace attrdrv
