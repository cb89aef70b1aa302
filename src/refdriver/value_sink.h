// What a store hands the values it reads to. A sink is final and its calls
// are direct: a query's sink writes each well-formed value of a value name
// straight into the reply, with no call of a receiver's own, and leaves only
// the rest to its receiver. The reply is named here, not shown: the store
// contract knows no writer. The calls are inline, defined in
// value_sink_calls.h, which a file that makes them includes: one call per
// value more than the reply's own would cost a query of many small values a
// few percent.
#pragma once

#include "refdriver/store_status.h"
#include "refdriver/units.h"

#include <cstdint>

namespace attrclient::refdriver {

class ReplyWriter;

// What a sink cannot settle itself goes to its receiver.
class ValueReceiver {
public:
    // Ok to go on; NoMemory stops the read, which then returns NoMemory. The
    // value may be of any type or size the store found.
    virtual StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) = 0;
    // A value the file holds under `name` whose bytes cannot be read here.
    virtual StoreStatus Unreadable(Units name, StoreStatus why) {
        (void)name;
        (void)why;
        return StoreStatus::Ok;
    }
    // Room for a value read as a store keeps it (see ValueSink::ReadRoom);
    // null for none.
    virtual unsigned char* ReadRoom(Units name, std::uint32_t capacity) {
        (void)name;
        (void)capacity;
        return nullptr;
    }
    // The value read into the room given last, for the same name.
    virtual StoreStatus TakeRead(Units name, std::int8_t type, std::uint32_t size) {
        (void)name;
        (void)type;
        (void)size;
        return StoreStatus::Ok;
    }

protected:
    ValueReceiver() = default;
    ~ValueReceiver() = default;
};

class ValueSink final {
public:
    // Every value goes to `receiver`.
    explicit ValueSink(ValueReceiver& receiver) : receiver_(receiver) {}
    // Well-formed values of value names go into `reply` while it has room for
    // another (kMaxValuesPerRequest); everything else goes to `receiver`.
    ValueSink(ReplyWriter& reply, ValueReceiver& receiver) : reply_(&reply), receiver_(receiver) {}
    ValueSink(const ValueSink&) = delete;
    ValueSink& operator=(const ValueSink&) = delete;

    // A value the file holds: `size` bytes of `type` (scalars little-endian).
    // Ok to go on; NoMemory stops the read, which then returns NoMemory.
    inline StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size);
    // A value the file holds under `name` whose bytes cannot be read here;
    // `why` is InAnotherStore or OfAnotherFile, or SomeAbsent when the store
    // that keeps them cannot be read at all. It is never absent.
    inline StoreStatus Unreadable(Units name, StoreStatus why);
    // Where a store may read the value of `name` as it keeps it, its type
    // byte then its bytes, `capacity` bytes at most, and hand it on there with
    // TakeRead: a sink that writes values out saves a copy. Null when the
    // sink has no room; the value then goes to Take. The room lasts until the
    // sink's next call.
    inline unsigned char* ReadRoom(Units name, std::uint32_t capacity);
    // Takes the value read into the room given last, for the same name:
    // `size` bytes of `type` after the type byte, a well-formed value
    // (IsStorableValue) that fits the room.
    inline StoreStatus TakeRead(Units name, std::int8_t type, std::uint32_t size);

    // For values of a reply too large for its output: whether the store
    // should only ask the size of the values still to come (about `expected`
    // bytes), and hand on each with MeasuredValue, its content's length
    // (type byte and bytes, more than a reference's), rather than read them.
    // Never for a sink without a reply.
    inline bool MeasuresRest(std::uint64_t expected, std::uint32_t valueBytes) const;
    // Values smaller than this are never measured: a store need not ask.
    static constexpr std::uint32_t kSmallestMeasuredValue = 16 * 1024;
    // False when the value might fit the output: it is then to be read. Only
    // after MeasuresRest said yes.
    inline bool MeasuredValue(Units name, std::uint32_t contentBytes);

private:
    ReplyWriter* const reply_ = nullptr;
    ValueReceiver& receiver_;
#if !defined(NDEBUG)
    // The room given last, for the checks of TakeRead.
    const char16* roomName_ = nullptr;
    std::uint32_t roomCapacity_ = 0;
#endif
};

}  // namespace attrclient::refdriver
