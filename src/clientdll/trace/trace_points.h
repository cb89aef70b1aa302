// The one table of every trace point of the library: component, message
// number, level and argument kinds. The library and the trace decoder both
// read it; message texts belong to the decoder.
#pragma once

#include <attrclient/attrclient.h>

#include <cstddef>
#include <cstdint>

namespace attrclient {

enum class TraceComponent : std::uint8_t { Client, File, Catalog, Definition, ValueSet, Transport };
inline constexpr std::size_t kTraceComponentCount = 6;

// Provider control identifier {0A65EB75-9D22-44D5-959C-5DE3EB22D19C}.
inline constexpr ObjectIdentifier kTraceControlId = {
    0x0A65EB75, 0x9D22, 0x44D5, {0x95, 0x9C, 0x5D, 0xE3, 0xEB, 0x22, 0xD1, 0x9C}};

// Component identifiers, indexed by TraceComponent.
inline constexpr ObjectIdentifier kTraceComponentIds[kTraceComponentCount] = {
    {0x7C1603B7, 0xE3EB, 0x9A63, {0xB5, 0xC7, 0x6F, 0xE4, 0x69, 0x29, 0x5B, 0xC2}},  // client object
    {0x59031881, 0x2BCA, 0xC57D, {0xAC, 0x3F, 0x76, 0x78, 0x0E, 0xB2, 0xF7, 0x8A}},  // file object
    {0x5ED605C4, 0x7E83, 0x6799, {0x78, 0x53, 0x17, 0x7C, 0x22, 0x65, 0x3F, 0xD4}},  // catalog
    {0x24092E35, 0x9EC9, 0xE05F, {0x84, 0x39, 0xEB, 0x3B, 0x4F, 0xF9, 0x36, 0xAD}},  // definition
    {0x0919FB91, 0x12EA, 0xAC20, {0x69, 0x79, 0x6F, 0xC0, 0x05, 0x3F, 0x47, 0x74}},  // value set
    {0xCED6679B, 0x61A1, 0xBE6C, {0xB1, 0x29, 0xB7, 0xDC, 0x42, 0x84, 0xCA, 0x8F}},  // device and transport
};

inline constexpr std::uint8_t kLevelError = 2;
inline constexpr std::uint8_t kLevelWarning = 3;
inline constexpr std::uint8_t kLevelInformation = 4;
inline constexpr std::uint8_t kLevelVerbose = 5;

enum class TraceArgKind : std::uint8_t { None, WideText, NarrowText, Dword, CountedText };

struct TracePoint {
    TraceComponent component;
    std::uint16_t number;
    std::uint8_t level;
    TraceArgKind args[2];
};

namespace trace_points {
using K = TraceArgKind;
using C = TraceComponent;
// clang-format off
inline constexpr TracePoint ClientOpenFile          {C::Client, 10, kLevelVerbose, {K::WideText, K::Dword}};
inline constexpr TracePoint ClientOpenCatalog       {C::Client, 11, kLevelVerbose, {K::WideText, K::None}};
inline constexpr TracePoint ClientOpenDevice        {C::Client, 12, kLevelVerbose, {K::NarrowText, K::None}};
inline constexpr TracePoint FileOpenRequestFailed   {C::File, 10, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint FileDuplicateFailed     {C::File, 11, kLevelError, {K::Dword, K::Dword}};
inline constexpr TracePoint FileQueryStatusOk       {C::File, 12, kLevelVerbose, {K::None, K::None}};
inline constexpr TracePoint FileQueryStatusPartial  {C::File, 13, kLevelInformation, {K::None, K::None}};
inline constexpr TracePoint FileQueryStatusOther    {C::File, 14, kLevelWarning, {K::Dword, K::None}};
inline constexpr TracePoint FileQueryTooLarge       {C::File, 15, kLevelWarning, {K::None, K::None}};
inline constexpr TracePoint FileQueryFailed         {C::File, 16, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint FileUpdateRequestFailed {C::File, 17, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint FileUpdateStatusOk      {C::File, 18, kLevelVerbose, {K::None, K::None}};
inline constexpr TracePoint FileUpdateStatusPartial {C::File, 19, kLevelInformation, {K::None, K::None}};
inline constexpr TracePoint FileUpdateStatusOther   {C::File, 20, kLevelWarning, {K::Dword, K::None}};
inline constexpr TracePoint CatalogCreateDefinition {C::Catalog, 10, kLevelVerbose, {K::None, K::None}};
inline constexpr TracePoint CatalogReservedOperation{C::Catalog, 11, kLevelWarning, {K::WideText, K::None}};
inline constexpr TracePoint CatalogOpenChecked      {C::Catalog, 12, kLevelVerbose, {K::WideText, K::None}};
inline constexpr TracePoint CatalogOpen             {C::Catalog, 13, kLevelVerbose, {K::WideText, K::None}};
inline constexpr TracePoint CatalogEnumStart        {C::Catalog, 14, kLevelVerbose, {K::None, K::None}};
inline constexpr TracePoint CatalogEnumNext         {C::Catalog, 15, kLevelVerbose, {K::CountedText, K::None}};
inline constexpr TracePoint CatalogAccessRefused    {C::Catalog, 16, kLevelWarning, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionFlagRefused   {C::Definition, 10, kLevelWarning, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionNameRefused   {C::Definition, 11, kLevelWarning, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionProviderRefused{C::Definition, 12, kLevelError, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionCommit        {C::Definition, 13, kLevelInformation, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionCommitNoName  {C::Definition, 14, kLevelWarning, {K::None, K::None}};
inline constexpr TracePoint DefinitionCommitNoOwner {C::Definition, 15, kLevelWarning, {K::WideText, K::None}};
inline constexpr TracePoint DefinitionParseFailed   {C::Definition, 16, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint ValueSetNameRefused     {C::ValueSet, 10, kLevelWarning, {K::CountedText, K::None}};
inline constexpr TracePoint TransportNoDevice       {C::Transport, 10, kLevelError, {K::None, K::None}};
inline constexpr TracePoint TransportOpenFailed     {C::Transport, 11, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint TransportNoReplyFailed  {C::Transport, 12, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint TransportRequestFailed  {C::Transport, 13, kLevelError, {K::Dword, K::None}};
inline constexpr TracePoint TransportReplyTooLarge  {C::Transport, 14, kLevelWarning, {K::None, K::None}};
inline constexpr TracePoint TransportReplyMalformed {C::Transport, 15, kLevelError, {K::Dword, K::None}};
// clang-format on
}  // namespace trace_points

// Every trace point, for the decoder and for tests that walk the table.
inline constexpr const TracePoint* kAllTracePoints[] = {
    &trace_points::ClientOpenFile,          &trace_points::ClientOpenCatalog,
    &trace_points::ClientOpenDevice,        &trace_points::FileOpenRequestFailed,
    &trace_points::FileDuplicateFailed,     &trace_points::FileQueryStatusOk,
    &trace_points::FileQueryStatusPartial,  &trace_points::FileQueryStatusOther,
    &trace_points::FileQueryTooLarge,       &trace_points::FileQueryFailed,
    &trace_points::FileUpdateRequestFailed, &trace_points::FileUpdateStatusOk,
    &trace_points::FileUpdateStatusPartial, &trace_points::FileUpdateStatusOther,
    &trace_points::CatalogCreateDefinition, &trace_points::CatalogReservedOperation,
    &trace_points::CatalogOpenChecked,      &trace_points::CatalogOpen,
    &trace_points::CatalogEnumStart,        &trace_points::CatalogEnumNext,
    &trace_points::CatalogAccessRefused,    &trace_points::DefinitionFlagRefused,
    &trace_points::DefinitionNameRefused,   &trace_points::DefinitionProviderRefused,
    &trace_points::DefinitionCommit,        &trace_points::DefinitionCommitNoName,
    &trace_points::DefinitionCommitNoOwner, &trace_points::DefinitionParseFailed,
    &trace_points::ValueSetNameRefused,     &trace_points::TransportNoDevice,
    &trace_points::TransportOpenFailed,     &trace_points::TransportNoReplyFailed,
    &trace_points::TransportRequestFailed,  &trace_points::TransportReplyTooLarge,
    &trace_points::TransportReplyMalformed,
};

// The point of a component and number; null when none exists.
constexpr const TracePoint* FindTracePoint(TraceComponent component, std::uint16_t number) {
    for (const TracePoint* p : kAllTracePoints)
        if (p->component == component && p->number == number) return p;
    return nullptr;
}

}  // namespace attrclient
