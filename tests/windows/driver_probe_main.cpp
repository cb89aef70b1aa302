// Tells whether the driver still answers: opens the device, reads the test
// counters and prints them. Exits 1, saying why, when the driver host has died
// (or the driver was never started), so that the run names the cause.
#include "raw_device.h"

#include <cstdio>

int main() {
    using namespace attrdrv::testing;
    DeviceHandle device(kReadAccess);
    if (!device.valid()) {
        std::printf("the driver does not answer: the device does not open (error %lu); its host died or it was "
                    "never started\n",
                    device.openError());
        return 1;
    }
    attrdrv::Counters c{};
    if (!ReadCounters(device.get(), &c)) {
        std::printf("the driver does not answer its counter query: its host died\n");
        return 1;
    }
    std::printf("the driver answers: %u opens, %u closes, %u overflows, %u other requests; by function:", c.opens,
                c.closes, c.overflows, c.otherRequests);
    for (std::uint32_t i = 0; i < attrdrv::kProtocolFunctions; ++i)
        std::printf(" %#x:%u", attrdrv::kFirstProtocolFunction + i, c.requests[i]);
    std::printf("\n");
    return 0;
}
