// IOCTL_ATTR_OPEN_FILE, IOCTL_ATTR_QUERY_VALUES and IOCTL_ATTR_UPDATE_VALUES.
#include "wire/byte_cursor.h"
#include "wire/key_name.h"
#include "wire/protocol.h"
#include "refdriver/driver_flags.h"
#include "refdriver/engine.h"
#include "refdriver/reply_writer.h"
#include "refdriver/request_reader.h"
#include "refdriver/requests.h"
#include "runtime/scratch_array.h"
#include "refdriver/statuses.h"
#include "refdriver/transaction_id.h"

namespace attrclient::refdriver {
namespace {

constexpr NameKey kClientNameKey = RequestKey(protocol::kClientName), kTxnIdKey = RequestKey(protocol::kTxnId),
                  kFileHandleKey = RequestKey(protocol::kFileHandle),
                  kQueryFlagsKey = RequestKey(protocol::kQueryFlags),
                  kUpdateFlagsKey = RequestKey(protocol::kUpdateFlags);

// The file a query or update is about, as its identity entries name it.
struct FileRequest {
    UnitsCopy client;
    std::uint32_t handle = 0;
    std::uint32_t transaction = 0;
    std::uint32_t flags = 0;
    FileIdentity identity;
};

// Reads the identity entries and the flags, then checks that the handle and
// the transaction id name one file, or, for a query, leaves that to a store
// that takes the identity only where a value needs it (a query reads through
// the caller's own descriptor what the caller could read itself). Each is
// looked for first where the library's query requests put it.
StoreStatus ReadFileRequest(IValueStore& values, RequestReader& request, const NameKey& flagsKey,
                            std::uint32_t knownFlags, bool query, FileRequest* file) {
    ResultCode copied = kOk;
    const bool complete = request.GetText(kClientNameKey, file->client, &copied, protocol::kClientNamePlace) &&
                          request.GetDword(kTxnIdKey, &file->transaction, protocol::kTxnIdPlace) &&
                          request.GetDword(kFileHandleKey, &file->handle, protocol::kFileHandlePlace) &&
                          request.GetDword(flagsKey, &file->flags, protocol::kFlagsPlace);
    if (copied == kOutOfMemory) return StoreStatus::NoMemory;
    if (!complete || (file->flags & ~knownFlags) != 0) return StoreStatus::BadRequest;
    if (query && values.DefersIdentity(file->handle, file->transaction)) return StoreStatus::Ok;
    if (const StoreStatus identified = values.Identify(file->handle, &file->identity); identified != StoreStatus::Ok)
        return identified;
    // Another file behind the handle than the one announced: never act on it.
    if (TransactionIdOf(file->identity) != file->transaction) return StoreStatus::InvalidHandle;
    return StoreStatus::Ok;
}

// Writes the values a store reads into the reply, at most kMaxValuesPerRequest.
// Its sink writes a store's well-formed values there itself, with no call of
// this receiver's (ValueSink::Take); the calls below see the rest.
class ReplyReceiver final : public ValueReceiver {
public:
    explicit ReplyReceiver(ReplyWriter& reply) : reply_(reply) {}

    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        // Nothing the protocol could not carry back reaches a caller.
        if (!IsValueName(name) || !IsStorableValue(type, size) || (size != 0 && bytes == nullptr))
            return StoreStatus::Ok;
        if (reply_.count() == kMaxValuesPerRequest) {
            truncated_ = true;
            return StoreStatus::Ok;
        }
        reply_.Add(name, type, bytes, size);
        return StoreStatus::Ok;
    }
    StoreStatus Unreadable(Units, StoreStatus why) override {
        if (unreadable_ == StoreStatus::Ok) unreadable_ = why;
        ++unreadableCount_;
        return StoreStatus::Ok;
    }

    bool truncated() const { return truncated_; }
    // Ok, or why the first value that exists but could not be read was not.
    StoreStatus unreadable() const { return unreadable_; }
    std::uint32_t unreadableCount() const { return unreadableCount_; }

private:
    ReplyWriter& reply_;
    bool truncated_ = false;
    StoreStatus unreadable_ = StoreStatus::Ok;
    std::uint32_t unreadableCount_ = 0;
};

// Writes the name of each value a store reads as the string value "1", "2",
// ..., and with `withValues` each value that can be read under its own name
// beside it, but for names of digits only, which a listing key could shadow.
class NameListReceiver final : public ValueReceiver {
public:
    NameListReceiver(ReplyWriter& reply, bool withValues) : reply_(reply), withValues_(withValues) {}

    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        if (!IsStorableValue(type, size) || !IsValueName(name)) return StoreStatus::Ok;
        const bool carried = Carries(name);
        if (!HasRoom(carried ? 2 : 1)) return StoreStatus::Ok;
        if (carried) reply_.Add(name, type, bytes, size);
        AddNumbered(name);
        return StoreStatus::Ok;
    }
    // The value read where it goes in the reply; its name follows it.
    unsigned char* ReadRoom(Units name, std::uint32_t capacity) override {
        if (!IsValueName(name) || !Carries(name) || reply_.count() + 2 > kMaxValuesPerRequest) return nullptr;
        return reply_.ReadRoom(name, capacity);
    }
    StoreStatus TakeRead(Units name, std::int8_t type, std::uint32_t size) override {
        reply_.AddRead(name, type, size);
        AddNumbered(name);
        return StoreStatus::Ok;
    }
    // A value that cannot be read here still has its name.
    StoreStatus Unreadable(Units name, StoreStatus) override {
        if (IsValueName(name) && HasRoom(1)) AddNumbered(name);
        return StoreStatus::Ok;
    }

    bool truncated() const { return truncated_; }

private:
    bool Carries(Units name) const {
        if (!withValues_) return false;
        for (std::uint32_t i = 0; i < name.count; ++i)
            if (name.data[i] < u'0' || name.data[i] > u'9') return true;
        return false;
    }
    bool HasRoom(std::uint32_t entries) {
        if (reply_.count() + entries <= kMaxValuesPerRequest) return true;
        truncated_ = true;
        return false;
    }
    void AddNumbered(Units name) {
        char16 key[11];
        std::uint32_t length = 0;
        for (std::uint32_t n = ++listed_; n != 0; n /= 10) key[length++] = static_cast<char16>(u'0' + n % 10);
        for (std::uint32_t i = 0; i < length / 2; ++i) {
            const char16 swap = key[i];
            key[i] = key[length - 1 - i];
            key[length - 1 - i] = swap;
        }
        reply_.Add(Units{key, length}, kTypeString, name.data, name.bytes());
    }

    ReplyWriter& reply_;
    const bool withValues_;
    bool truncated_ = false;
    std::uint32_t listed_ = 0;
};

// A listing's outcome: the store's failure, else a value that could not be
// read, else whether the list stopped short.
template <class Sink>
StoreStatus ListingOutcome(StoreStatus read, const Sink& sink) {
    if (read != StoreStatus::Ok) return read;
    if (sink.unreadable() != StoreStatus::Ok) return sink.unreadable();
    return sink.truncated() ? StoreStatus::SomeAbsent : StoreStatus::Ok;
}

// Writes the values asked for into the reply.
StoreStatus AnswerQuery(IValueStore& values, RequestReader& request, ReplyWriter& reply) {
    FileRequest file;
    if (const StoreStatus checked = ReadFileRequest(values, request, kQueryFlagsKey, kKnownQueryFlags, true, &file);
        checked != StoreStatus::Ok)
        return checked;

    if ((file.flags & (kQueryValueNames | kQueryNamesAndValues)) != 0) {
        NameListReceiver names(reply, (file.flags & kQueryNamesAndValues) != 0);
        ValueSink sink(names);
        const StoreStatus read = values.ReadAll(file.handle, file.identity, file.client.units(), sink);
        return read != StoreStatus::Ok ? read : names.truncated() ? StoreStatus::SomeAbsent : StoreStatus::Ok;
    }
    ReplyReceiver receiver(reply);
    ValueSink sink(reply, receiver);
    if ((file.flags & kQueryAllValues) != 0)
        return ListingOutcome(values.ReadAll(file.handle, file.identity, file.client.units(), sink), receiver);

    // The names go into the array as they are checked while its inline room
    // holds every entry; a larger request is counted first, as its room may
    // need memory, and its names gathered after.
    ScratchArray<Units, 16> names;
    const std::uint32_t entries = request.count();
    const bool fitsInline = entries <= decltype(names)::kInlineCount;
    // Taken once, as the stores below could alias the array's own fields.
    Units* asked = names.data();
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const RequestEntry& entry = request.at(i);
        if (IsReservedName(entry.counted())) continue;
        if (!IsValueName(entry.name())) return StoreStatus::BadName;
        if (fitsInline) asked[count] = entry.name();
        ++count;
    }
    if (count > kMaxValuesPerRequest) return StoreStatus::BadRequest;
    if (!fitsInline) {
        if (!names.Reserve(count)) return StoreStatus::NoMemory;
        asked = names.data();
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < entries; ++i)
            if (!IsReservedName(request.at(i).counted())) asked[next++] = request.at(i).name();
    }

    const StoreStatus read = values.Read(file.handle, file.identity, file.client.units(), asked, count, sink);
    if (read != StoreStatus::Ok) return read;
    // A value that exists but cannot be read is told before any absent one.
    if (receiver.unreadable() != StoreStatus::Ok) return receiver.unreadable();
    // The names asked for are distinct and a store hands on each at most once.
    return reply.count() + receiver.unreadableCount() == count ? StoreStatus::Ok : StoreStatus::SomeAbsent;
}

// Writes or removes every value whose modified flag is set.
StoreStatus ApplyUpdate(IValueStore& values, RequestReader& request) {
    FileRequest file;
    if (const StoreStatus checked =
            ReadFileRequest(values, request, kUpdateFlagsKey, kKnownUpdateFlags, false, &file);
        checked != StoreStatus::Ok)
        return checked;
    const bool removing = (file.flags & kUpdateRemoveValues) != 0;

    // Entries taken unchanged from a query reply carry a clear flag and are
    // not written back.
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i) {
        const RequestEntry& entry = request.at(i);
        if (!entry.modified || IsReservedName(entry.counted())) continue;
        if (!IsValueName(entry.name())) return StoreStatus::BadName;
        if (!removing && !IsStorableValue(entry.type, entry.size)) return StoreStatus::BadType;
        if (++count > kMaxValuesPerRequest) return StoreStatus::BadRequest;
    }
    if (count == 0) return StoreStatus::Ok;

    const Units client = file.client.units();
    if (removing) {
        ScratchArray<Units, 16> names;
        if (!names.Reserve(count)) return StoreStatus::NoMemory;
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < request.count(); ++i) {
            const RequestEntry& entry = request.at(i);
            if (entry.modified && !IsReservedName(entry.counted())) names[next++] = entry.name();
        }
        return values.Remove(file.handle, file.identity, client, names.data(), count);
    }
    ScratchArray<ValueChange, 16> changes;
    if (!changes.Reserve(count)) return StoreStatus::NoMemory;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i) {
        const RequestEntry& entry = request.at(i);
        // The wire holds scalars little-endian, as a store keeps them.
        if (entry.modified && !IsReservedName(entry.counted()))
            changes[next++] = ValueChange{entry.name(), entry.type, entry.value, entry.size};
    }
    return values.Write(file.handle, file.identity, client, changes.data(), count);
}

}  // namespace

std::uint32_t OpenFileRequest(IValueStore& values, const RequestBuffers& io) {
    if (io.inputSize != sizeof(std::uint32_t)) return kErrorInvalidParameter;
    if (io.outputSize < sizeof(std::uint32_t)) return kErrorInsufficientBuffer;
    const auto handle = ByteReader::Load<std::uint32_t>(static_cast<const unsigned char*>(io.input));
    FileIdentity identity;
    const StoreStatus identified = values.Identify(handle, &identity);
    if (identified != StoreStatus::Ok) return ErrorOf(identified);
    return WriteDwordReply(TransactionIdOf(identity), io.output, io.outputSize, io.returned);
}

std::uint32_t QueryValuesRequest(IValueStore& values, const RequestBuffers& io) {
    RequestReader request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    // Everything the answer needs of the request has been read or copied by
    // the time the first reply byte is written, so the buffers may be one.
    ReplyWriter reply(io.output, io.outputSize, io.overflow);
    // Running out of memory fails the call; anything else is the reply's status.
    const StoreStatus outcome = AnswerQuery(values, request, reply);
    if (outcome == StoreStatus::NoMemory) return kErrorOutOfMemory;
    if (!KeepsValues(outcome)) reply.Reset();
    reply.AddDword(UnitsOf(KeyName(protocol::kReturnCode)), StatusOf(outcome));
    return reply.Finish(io.returned);
}

std::uint32_t UpdateValuesRequest(IValueStore& values, const RequestBuffers& io) {
    if (io.outputSize < sizeof(std::uint32_t)) return kErrorInsufficientBuffer;
    RequestReader request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    const StoreStatus outcome = ApplyUpdate(values, request);
    if (outcome == StoreStatus::NoMemory) return kErrorOutOfMemory;
    return WriteDwordReply(StatusOf(outcome), io.output, io.outputSize, io.returned);
}

}  // namespace attrclient::refdriver
