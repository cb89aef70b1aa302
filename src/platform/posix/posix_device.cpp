// The attribute device on POSIX, chosen at each open by ATTRCLIENT_DEVICE:
//   unset or "builtin"  the driver module beside the library, in this process
//   "none"              no device (opening fails with error 2)
//   "unix:PATH"         a driver process serving the Unix stream socket PATH
// Like the Windows I/O manager, a control code whose required access the
// handle lacks is refused with error 5 before the device sees it.
#include "platform/posix/posix_device.h"
#include "platform/posix/posix_device_module.h"
#include "platform/posix/posix_device_table.h"
#include "platform/posix/posix_parts.h"
#include "platform/posix/posix_socket_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace attrclient::platform::posix {
namespace {

// The handle is the descriptor number itself, so no lookup is needed to get from one to the other:
// descriptor 7 becomes a handle of value 7.
Handle HandleOf(int fd) { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(fd)); }
// Any handle value outside 0 to INT32_MAX becomes -1, which the device table refuses. Without the
// range check the cast could cut a large value down to the number of some open descriptor.
int DescriptorOf(Handle h) {
    auto v = reinterpret_cast<std::intptr_t>(h);
    return v >= 0 && v <= INT32_MAX ? static_cast<int>(v) : -1;
}

// The match is exact, case included: both texts must end at the same unit, so neither a prefix of
// the device path nor a longer path passes.
bool IsDevicePath(const char16* path) {
    if (path == nullptr) return false;
    const char16* expected = kAttributeDevicePath;
    while (*expected != 0 && *path == *expected) {
        ++path;
        ++expected;
    }
    return *path == 0 && *expected == 0;
}

Handle Fail(std::uint32_t error) {
    SetLastError(error);
    return InvalidHandle();
}

// A connection refused or a socket that is not there means no device.
std::uint32_t ConnectError(int error) {
    if (error == ECONNREFUSED || error == ENOENT || error == ENOTDIR) return kErrorFileNotFound;
    return ErrorFromErrno(error);
}

Handle OpenUnixDevice(const char* path, std::uint32_t access) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) return Fail(kErrorFileNotFound);
    std::memcpy(address.sun_path, path, length + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(ErrorFromErrno(errno));
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        close(fd);
        return Fail(ConnectError(error));
    }
    unsigned char frame[4];
    PutU32(frame, access);
    unsigned char answer[4];
    // A driver that refuses the connection may answer and close before it
    // reads the opening frame: its answer is still there to be read.
    const bool sent = WriteAll(fd, frame, sizeof frame);
    if (!ReadAll(fd, answer, sizeof answer) || (!sent && GetU32(answer) == 0)) {
        close(fd);
        return Fail(kErrorGenFailure);
    }
    const std::uint32_t status = GetU32(answer);
    if (status != 0 || !RememberDevice({fd, access, DeviceKind::UnixSocket, nullptr})) {
        close(fd);
        return Fail(status != 0 ? status : kErrorNotEnoughMemory);
    }
    return HandleOf(fd);
}

Handle OpenBuiltin(std::uint32_t access) {
    const DeviceModule* module = LoadDeviceModule();
    if (module == nullptr) return Fail(kErrorFileNotFound);
    std::uint32_t error = 0;
    void* state = module->Open(access, &error);
    if (state == nullptr) return Fail(error != 0 ? error : kErrorGenFailure);
    // A descriptor gives the handle a number of its own that CloseHandle can close.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Most often the process's limit of descriptors: say so, not "out of memory".
        const int error = errno;
        module->Close(state);
        return Fail(ErrorFromErrno(error));
    }
    if (!RememberDevice({fd, access, DeviceKind::Builtin, state, module})) {
        close(fd);
        module->Close(state);
        return Fail(kErrorNotEnoughMemory);
    }
    return HandleOf(fd);
}

bool UnixDeviceControl(int fd, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* returned) {
    unsigned char header[12];
    PutU32(header, code);
    PutU32(header + 4, inSize);
    PutU32(header + 8, outSize);
    unsigned char answer[8];
    // The request in one send and, as a rule, the answer in one receive: the
    // answer's bytes are read with its header, up to what the caller offered.
    std::size_t early = 0;
    if (!WriteBoth(fd, header, sizeof header, in, inSize) ||
        !ReadHeadAndSome(fd, answer, sizeof answer, out, out != nullptr ? outSize : 0, &early)) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    const std::uint32_t error = GetU32(answer);
    const std::uint32_t count = GetU32(answer + 4);
    const std::uint32_t copied = count <= outSize ? count : outSize;
    // More than the answer holds would be the next answer's: out of step.
    const bool inStep = early <= copied;
    auto* rest = static_cast<unsigned char*>(out) + early;
    if (!inStep || (copied > early && (out == nullptr || !ReadAll(fd, rest, copied - early))) ||
        !Discard(fd, count - copied)) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    if (count > outSize) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    *returned = count;
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace

Handle CreateFileW(const char16* path, std::uint32_t access, std::uint32_t, void*, std::uint32_t disposition,
                   std::uint32_t, Handle) {
    if (!IsDevicePath(path) || disposition != kOpenExisting) return Fail(kErrorFileNotFound);
    // Read at each open, so a changed setting affects later opens only; open handles keep the
    // device recorded in the table.
    const char* device = std::getenv("ATTRCLIENT_DEVICE");
    if (device == nullptr || std::strcmp(device, "builtin") == 0) return OpenBuiltin(access);
    if (std::strncmp(device, "unix:", 5) == 0) return OpenUnixDevice(device + 5, access);
    return Fail(kErrorFileNotFound);
}

bool DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* returned) {
    // Lets the code below write the count without testing for null.
    std::uint32_t ignored = 0;
    if (returned == nullptr) returned = &ignored;
    *returned = 0;
    DeviceHandleInfo info;
    if (!LookUpDevice(DescriptorOf(device), &info)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Any required bit missing from the granted ones refuses the call: required 3 with granted 1
    // leaves 2. A code that requires no access passes on every device handle.
    if ((ControlCodeAccess(code) & ~info.access) != 0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (info.kind == DeviceKind::UnixSocket)
        return UnixDeviceControl(info.descriptor, code, in, inSize, out, outSize, returned);
    const std::uint32_t error = info.module->Control(info.state, code, in, inSize, out, outSize, returned);
    if (error == 0) return true;
    SetLastError(error);
    return false;
}

// Must run before the descriptor is closed, since its number could then go to a new open.
// ForgetDevice removes the entry under the table's lock and returns it, so of two racing closes
// only one gets the state to close. Handles that are no device are left alone.
void ForgetDeviceHandle(Handle handle) {
    DeviceHandleInfo info;
    if (ForgetDevice(DescriptorOf(handle), &info) && info.kind == DeviceKind::Builtin)
        info.module->Close(info.state);
}

}  // namespace attrclient::platform::posix
