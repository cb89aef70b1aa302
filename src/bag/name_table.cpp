#include "bag/name_table.h"

namespace attrclient {

std::uint64_t NameTableSlots(std::uint64_t names) {
    constexpr std::uint64_t kFewestSlots = 16, kMostSlots = std::uint64_t{1} << 31;
    const std::uint64_t wanted = names * 2;
    std::uint64_t slots = kFewestSlots;
    while (slots < wanted && slots <= kMostSlots) slots *= 2;
    return slots > kMostSlots ? 0 : slots;
}

}  // namespace attrclient
