#include "irp_dispatch.h"

#include "device_state.h"

#include <cstring>

namespace attrdrv {
namespace {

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

// Copies the reply out, or, when it does not fit, the size it needs: the
// caller sees ERROR_MORE_DATA with those 4 bytes and calls again. A buffer too
// small even for the size gets nothing.
NTSTATUS DeliverReply(Counters& counters, const ReplyBuffer& reply, void* out, ULONG outSize, ULONG_PTR& information) {
    if (reply.size <= outSize) {
        if (reply.size != 0) std::memcpy(out, reply.block.data(), reply.size);
        information = reply.size;
        return STATUS_SUCCESS;
    }
    const std::uint32_t needed = reply.size;
    if (outSize < sizeof(needed)) {
        information = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    ++counters.overflows;
    std::memcpy(out, &needed, sizeof(needed));
    information = sizeof(needed);
    return STATUS_BUFFER_OVERFLOW;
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

    ReplyBuffer reply;
    NTSTATUS status = state.engine.Answer(code, buffer, inSize, reply);
    // From here on the input is gone: the reply may overwrite it.
    ULONG_PTR information = 0;
    if (NT_SUCCESS(status)) status = DeliverReply(state.counters, reply, buffer, outSize, information);
    return Complete(irp, status, information);
}

}  // namespace attrdrv
