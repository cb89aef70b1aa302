// The value sink's calls, inline where a store makes them. Above the store
// contract: it shows the reply writer.
#pragma once

#include "wire/value_types.h"
#include "refdriver/reply_writer.h"
#include "refdriver/stores.h"
#include "refdriver/value_sink.h"
#include "platform/debug_check.h"

namespace attrclient::refdriver {
namespace value_sink {

// What a reply may carry as it is: a value name and a value of its type.
inline bool FitsAReply(Units name, std::int8_t type, const void* bytes, std::uint32_t size) {
    return IsValueName(name) && IsStorableValue(type, size) && (size == 0 || bytes != nullptr);
}

}  // namespace value_sink

inline StoreStatus ValueSink::Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) {
    if (reply_ != nullptr && reply_->count() < kMaxValuesPerRequest &&
        value_sink::FitsAReply(name, type, bytes, size)) {
        reply_->Add(name, type, bytes, size);
        return StoreStatus::Ok;
    }
    return receiver_.Take(name, type, bytes, size);
}

inline StoreStatus ValueSink::Unreadable(Units name, StoreStatus why) {
    ATTR_DEBUG_CHECK(why == StoreStatus::InAnotherStore || why == StoreStatus::OfAnotherFile ||
                     why == StoreStatus::SomeAbsent);
    return receiver_.Unreadable(name, why);
}

inline unsigned char* ValueSink::ReadRoom(Units name, std::uint32_t capacity) {
    unsigned char* room = nullptr;
    if (reply_ == nullptr) room = receiver_.ReadRoom(name, capacity);
    else if (reply_->count() < kMaxValuesPerRequest && IsValueName(name)) room = reply_->ReadRoom(name, capacity);
#if !defined(NDEBUG)
    roomName_ = room != nullptr ? name.data : nullptr;
    roomCapacity_ = capacity;
#endif
    return room;
}

inline StoreStatus ValueSink::TakeRead(Units name, std::int8_t type, std::uint32_t size) {
#if !defined(NDEBUG)
    ATTR_DEBUG_CHECK(roomName_ != nullptr && roomName_ == name.data);
    ATTR_DEBUG_CHECK(IsStorableValue(type, size) && 1 + std::uint64_t{size} <= roomCapacity_);
    roomName_ = nullptr;
#endif
    if (reply_ == nullptr) return receiver_.TakeRead(name, type, size);
    reply_->AddRead(name, type, size);
    return StoreStatus::Ok;
}

inline bool ValueSink::MeasuresRest(std::uint64_t expected, std::uint32_t valueBytes) const {
    return reply_ != nullptr && reply_->count() < kMaxValuesPerRequest && reply_->MeasuresRest(expected, valueBytes);
}

inline bool ValueSink::MeasuredValue(Units name, std::uint32_t contentBytes) {
    ATTR_DEBUG_CHECK(reply_ != nullptr);
    return reply_->Measure(name, contentBytes);
}

}  // namespace attrclient::refdriver
