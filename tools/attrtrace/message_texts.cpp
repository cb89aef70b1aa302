/*
 * Turns the numbers in a trace record into words. Trace points are looked up by component and
 * message number in one constant table, while components and levels have small mappings of their
 * own. Everything handed out points to static, read-only data, so callers may keep the pointers
 * and must not free them. A value without an entry yields null or a question mark, depending on
 * the function.
 */
#include "message_texts.h"

#include <cstddef>

namespace attrtrace {
namespace {

using attrclient::TraceComponent;
using C = TraceComponent;
// Short names that keep each table row on one line.
constexpr Number X = Number::Hex;
constexpr Number D = Number::Decimal;

// Component and number together form the key, since numbers repeat: 10 occurs under each component
// in the table. In a row, empty braces in an argument's place leave its name null, which marks the
// argument as absent. An argument given only a name keeps the default Number::Hex.
struct Entry {
    TraceComponent component;
    std::uint16_t number;
    MessageText message;
};

// clang-format off
constexpr Entry kTexts[] = {
    {C::Client, 10, {"file object made, opening it", {{"client"}, {"handle", X}}}},
    {C::Client, 11, {"catalog made, attaching it", {{"client"}, {}}}},
    {C::Client, 12, {"opening the device", {{"access"}, {}}}},
    {C::File, 10, {"file open request failed", {{"error", D}, {}}}},
    {C::File, 11, {"duplicating the file handle failed", {{"handle", X}, {"error", D}}}},
    {C::File, 12, {"query answered in full", {}}},
    {C::File, 13, {"query answered in part", {}}},
    {C::File, 14, {"query answered with another status", {{"status", D}, {}}}},
    {C::File, 15, {"query reply did not fit", {}}},
    {C::File, 16, {"query failed", {{"result", X}, {}}}},
    {C::File, 17, {"update request failed", {{"error", D}, {}}}},
    {C::File, 18, {"update done", {}}},
    {C::File, 19, {"update done in part", {}}},
    {C::File, 20, {"update answered with another status", {{"status", D}, {}}}},
    {C::Catalog, 10, {"definition created", {}}},
    {C::Catalog, 11, {"reserved definition operation refused", {{"name"}, {}}}},
    {C::Catalog, 12, {"opening definition with access check", {{"name"}, {}}}},
    {C::Catalog, 13, {"opening definition", {{"name"}, {}}}},
    {C::Catalog, 14, {"enumeration started", {}}},
    {C::Catalog, 15, {"enumeration goes on", {{"after"}, {}}}},
    {C::Catalog, 16, {"access rules refused the definition", {{"name"}, {}}}},
    {C::Definition, 10, {"flag 0x01 may not change", {{"name"}, {}}}},
    {C::Definition, 11, {"name refused", {{"name"}, {}}}},
    {C::Definition, 12, {"provider with a backslash refused", {{"provider"}, {}}}},
    {C::Definition, 13, {"committing definition", {{"name"}, {}}}},
    {C::Definition, 14, {"commit without a name", {}}},
    {C::Definition, 15, {"commit without an owner", {{"name"}, {}}}},
    {C::Definition, 16, {"stored definition does not parse", {{"result", X}, {}}}},
    {C::ValueSet, 10, {"value name refused", {{"name"}, {}}}},
    {C::Transport, 10, {"device does not exist", {}}},
    {C::Transport, 11, {"device could not be opened", {{"error", D}, {}}}},
    {C::Transport, 12, {"request without reply failed", {{"error", D}, {}}}},
    {C::Transport, 13, {"request failed", {{"error", D}, {}}}},
    {C::Transport, 14, {"reply still did not fit after three calls", {}}},
    {C::Transport, 15, {"reply does not parse", {{"result", X}, {}}}},
};
// clang-format on

}  // namespace

// Searches the table from the top, so the first of two rows with the same key would win. For
// example, File with 11 gives "duplicating the file handle failed", with handle in hexadecimal and
// error in decimal.
const MessageText* MessageTextOf(TraceComponent component, std::uint16_t number) {
    for (const Entry& e : kTexts)
        if (e.component == component && e.number == number) return &e.message;
    return nullptr;
}

const char* ComponentName(TraceComponent component) {
    // Indexed by the enum's value, so the order here must follow TraceComponent. A name too many
    // does not compile, but a missing one would leave a null entry.
    static constexpr const char* kNames[attrclient::kTraceComponentCount] = {
        "client", "file", "catalog", "definition", "valueset", "transport"};
    const auto index = static_cast<std::size_t>(component);
    // The bound check keeps a value outside the enum from reading past the array.
    return index < attrclient::kTraceComponentCount ? kNames[index] : "?";
}

const char* LevelName(std::uint8_t level) {
    switch (level) {
    case attrclient::kLevelError: return "error";
    case attrclient::kLevelWarning: return "warning";
    case attrclient::kLevelInformation: return "info";
    case attrclient::kLevelVerbose: return "verbose";
    default: return nullptr;
    }
}

}  // namespace attrtrace
