// The engine's name for the frame's inline-or-heap array.
#pragma once

#include "runtime/scratch_array.h"

#include <cstdint>

namespace attrclient::refdriver {

template <class T, std::uint32_t N>
using ScratchArray = attrclient::ScratchArray<T, N>;

}  // namespace attrclient::refdriver
