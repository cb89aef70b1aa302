/*
 * Views a text as a counted string without copying it, so the text must outlive the view.
 */
#include "clientdll/client/definition_bag.h"

#include <cstddef>

namespace attrclient {

CountedString CountedView(const Text& text) {
    constexpr std::size_t kLargestEvenLength = 0xFFFE;
    const std::size_t bytes = text.size() * sizeof(char16);
    // 40000 units are 80000 bytes, cut to 65534; a bare cast would wrap to 14464.
    const auto length = static_cast<std::uint16_t>(bytes < kLargestEvenLength ? bytes : kLargestEvenLength);
    return CountedString{length, length, const_cast<char16*>(text.data())};
}

}  // namespace attrclient
