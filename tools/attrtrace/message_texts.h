// What attrtrace says about each trace point: a short text and how to name
// and show its arguments. The library's events carry no text; these are the
// tool's own.
#pragma once

#include "clientdll/trace/trace_points.h"

#include <cstdint>

namespace attrtrace {

// How a dword argument is shown.
enum class Number : std::uint8_t { Hex, Decimal };

struct ArgumentText {
    const char* name;  // null: the point has no such argument
    Number number = Number::Hex;
};

struct MessageText {
    const char* text;
    ArgumentText args[2];
};

// The text of a trace point; null when the tool has none.
const MessageText* MessageTextOf(attrclient::TraceComponent component, std::uint16_t number);

const char* ComponentName(attrclient::TraceComponent component);
// "error", "warning", "info", "verbose", or null for another level.
const char* LevelName(std::uint8_t level);

}  // namespace attrtrace
