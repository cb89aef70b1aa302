// IOCTL_ATTR_OPEN_FILE, IOCTL_ATTR_QUERY_VALUES and IOCTL_ATTR_UPDATE_VALUES.
#include "bag/byte_cursor.h"
#include "bag/key_name.h"
#include "bag/name_bag.h"
#include "driver/protocol.h"
#include "refdriver/driver_flags.h"
#include "refdriver/engine.h"
#include "refdriver/reply.h"
#include "refdriver/request_bag.h"
#include "refdriver/requests.h"
#include "refdriver/scratch_array.h"
#include "refdriver/statuses.h"
#include "refdriver/transaction_id.h"

namespace attrclient::refdriver {
namespace {

// The file a query or update is about, as its identity entries name it.
struct FileRequest {
    Text client;
    std::uint32_t handle = 0;
    std::uint32_t transaction = 0;
    std::uint32_t flags = 0;
    FileIdentity identity;
};

// Reads the identity entries and the flags, then checks that the handle and
// the transaction id name one file. Returns an NT status; kOutOfMemory comes
// back through `failure`.
template <std::size_t N>
std::uint32_t ReadFileRequest(IValueStore& values, RequestBag& request, const char16 (&flagsKey)[N],
                              std::uint32_t knownFlags, FileRequest* file, ResultCode* failure) {
    if (!request.GetText(KeyName(protocol::kClientName), file->client, failure) ||
        !request.GetDword(KeyName(protocol::kTxnId), &file->transaction) ||
        !request.GetDword(KeyName(protocol::kFileHandle), &file->handle) ||
        !request.GetDword(KeyName(flagsKey), &file->flags))
        return kStatusInvalidParameter;
    if ((file->flags & ~knownFlags) != 0) return kStatusInvalidParameter;
    const StoreStatus identified = values.Identify(file->handle, &file->identity);
    if (identified == StoreStatus::NoMemory) *failure = kOutOfMemory;
    if (identified != StoreStatus::Ok) return StatusOf(identified);
    // Another file behind the handle than the one announced: never act on it.
    if (TransactionIdOf(file->identity) != file->transaction) return kStatusInvalidHandle;
    return kStatusSuccess;
}

// Puts the values a store reads into the reply, at most kMaxValuesPerRequest.
class ReplySink final : public IValueSink {
public:
    explicit ReplySink(NameBag& reply) : reply_(reply) {}

    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        // Nothing the protocol could not carry back reaches a caller.
        if (!IsValueName(name) || !IsStorableValue(type, size) || (size != 0 && bytes == nullptr))
            return StoreStatus::Ok;
        const CountedString counted = CountedOf(name);
        if (!reply_.Exists(&counted)) {
            if (taken_ == kMaxValuesPerRequest) {
                truncated_ = true;
                return StoreStatus::Ok;
            }
            ++taken_;
        }
        const auto* data = static_cast<const unsigned char*>(bytes);
        ResultCode stored = kOk;
        switch (type) {
            case kTypeDword: stored = reply_.SetDword(&counted, ByteReader::Load<std::uint32_t>(data)); break;
            case kTypeQword: stored = reply_.SetQword(&counted, ByteReader::Load<std::uint64_t>(data)); break;
            case kTypeByte: stored = reply_.SetByte(&counted, data[0]); break;
            // The bag copies the bytes as they are; no unit is read in place.
            case kTypeString: stored = reply_.SetString(&counted, static_cast<const char16*>(bytes), size); break;
            default: stored = reply_.SetBinary(&counted, bytes, size); break;
        }
        return Failed(stored) ? StoreStatus::NoMemory : StoreStatus::Ok;
    }

    bool truncated() const { return truncated_; }

private:
    NameBag& reply_;
    std::uint32_t taken_ = 0;
    bool truncated_ = false;
};

StoreStatus NoMemoryIf(ResultCode failure) { return failure == kOutOfMemory ? StoreStatus::NoMemory : StoreStatus::Ok; }

// Fills the reply with the values asked for; sets the NT status.
StoreStatus AnswerQuery(IValueStore& values, RequestBag& request, NameBag& reply, std::uint32_t* status) {
    FileRequest file;
    ResultCode failure = kOk;
    *status = ReadFileRequest(values, request, protocol::kQueryFlags, kKnownQueryFlags, &file, &failure);
    if (*status != kStatusSuccess) return NoMemoryIf(failure);

    ReplySink sink(reply);
    if ((file.flags & kQueryAllValues) != 0) {
        const StoreStatus read = values.ReadAll(file.handle, file.identity, UnitsOf(file.client), sink);
        if (read == StoreStatus::Ok && sink.truncated()) *status = kStatusSomeAbsent;
        return read;
    }

    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i) {
        const Units name = request.NameUnits(i);
        if (IsReservedName(CountedOf(name))) continue;
        if (!IsValueName(name)) {
            *status = kStatusObjectNameInvalid;
            return StoreStatus::Ok;
        }
        ++count;
    }
    if (count > kMaxValuesPerRequest) {
        *status = kStatusInvalidParameter;
        return StoreStatus::Ok;
    }
    ScratchArray<Units, 16> names;
    if (!names.Reserve(count)) return StoreStatus::NoMemory;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i)
        if (!IsReservedName(request.name(i))) names[next++] = request.NameUnits(i);

    const StoreStatus read = values.Read(file.handle, file.identity, UnitsOf(file.client), names.data(), count, sink);
    if (read != StoreStatus::Ok) return read;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CountedString name = CountedOf(names[i]);
        if (!reply.Exists(&name)) *status = kStatusSomeAbsent;
    }
    return StoreStatus::Ok;
}

// The value of one request entry, copied out of the bag: scalars
// little-endian, strings and binaries as they are.
ResultCode CopyValue(NameBag& bag, const CountedString& name, std::int8_t type, unsigned char* out,
                     std::uint32_t size) {
    std::uint64_t scalar = 0;
    switch (type) {
        case kTypeDword: {
            std::uint32_t dword = 0;
            ATTR_RETURN_IF_FAILED(bag.GetDword(&name, &dword));
            scalar = dword;
            break;
        }
        case kTypeQword: ATTR_RETURN_IF_FAILED(bag.GetQword(&name, &scalar)); break;
        case kTypeByte: {
            std::uint8_t byte = 0;
            ATTR_RETURN_IF_FAILED(bag.GetByte(&name, &byte));
            scalar = byte;
            break;
        }
        case kTypeString: return size == 0 ? kOk : bag.GetString(&name, out, &size);
        default: return size == 0 ? kOk : bag.GetBinary(&name, out, &size);
    }
    for (std::uint32_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(scalar >> (8 * i));
    return kOk;
}

// Writes or removes every value whose modified flag is set; sets the NT status.
StoreStatus ApplyUpdate(IValueStore& values, RequestBag& request, std::uint32_t* status) {
    FileRequest file;
    ResultCode failure = kOk;
    *status = ReadFileRequest(values, request, protocol::kUpdateFlags, kKnownUpdateFlags, &file, &failure);
    if (*status != kStatusSuccess) return NoMemoryIf(failure);
    const bool removing = (file.flags & kUpdateRemoveValues) != 0;
    NameBag& bag = request.bag();

    // Entries taken unchanged from a query reply carry a clear flag and are
    // not written back.
    std::uint32_t count = 0;
    std::uint64_t valueBytes = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i) {
        const CountedString name = request.name(i);
        if (IsReservedName(name) || !bag.IsModified(&name)) continue;
        if (!IsValueName(UnitsOf(name))) {
            *status = kStatusObjectNameInvalid;
            return StoreStatus::Ok;
        }
        std::int32_t type = -1;
        std::uint32_t size = 0;
        bag.GetType(&name, &type);
        bag.GetValueSize(&name, &size);
        if (!removing && !IsStorableValue(static_cast<std::int8_t>(type), size)) {
            *status = kStatusObjectTypeMismatch;
            return StoreStatus::Ok;
        }
        if (++count > kMaxValuesPerRequest) {
            *status = kStatusInvalidParameter;
            return StoreStatus::Ok;
        }
        valueBytes += removing ? 0 : size;
    }
    if (count == 0) return StoreStatus::Ok;

    ScratchArray<ValueChange, 16> changes;
    ScratchArray<Units, 16> names;
    ScratchArray<unsigned char, 512> bytes;
    if (!changes.Reserve(count) || !names.Reserve(count) || !bytes.Reserve(static_cast<std::uint32_t>(valueBytes)))
        return StoreStatus::NoMemory;
    std::uint32_t next = 0;
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < request.count(); ++i) {
        const CountedString name = request.name(i);
        if (IsReservedName(name) || !bag.IsModified(&name)) continue;
        ValueChange& change = changes[next];
        change.name = names[next] = request.NameUnits(i);
        ++next;
        if (removing) continue;
        std::int32_t type = -1;
        bag.GetType(&name, &type);
        bag.GetValueSize(&name, &change.size);
        change.type = static_cast<std::int8_t>(type);
        change.bytes = bytes.data() + offset;
        if (Failed(CopyValue(bag, name, change.type, bytes.data() + offset, change.size))) return StoreStatus::Failed;
        offset += change.size;
    }
    const Units client = UnitsOf(file.client);
    const StoreStatus done = removing ? values.Remove(file.handle, file.identity, client, names.data(), count)
                                      : values.Write(file.handle, file.identity, client, changes.data(), count);
    if (done != StoreStatus::Ok && done != StoreStatus::NoMemory) *status = StatusOf(done);
    return done == StoreStatus::NoMemory ? done : StoreStatus::Ok;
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
    RequestBag request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    NameBag reply;
    const CountedString returnCode = KeyName(protocol::kReturnCode);
    if (Failed(reply.SetDword(&returnCode, kStatusSuccess))) return kErrorOutOfMemory;
    std::uint32_t status = kStatusSuccess;
    if (AnswerQuery(values, request, reply, &status) == StoreStatus::NoMemory) return kErrorOutOfMemory;
    if (status != kStatusSuccess && status != kStatusSomeAbsent) reply.Clear();
    // In place when the entry is there; after Clear the bag has room to make.
    if (Failed(reply.SetDword(&returnCode, status))) return kErrorOutOfMemory;
    // What the driver sends is what it holds: nothing in it counts as written.
    reply.ClearModified();
    return WriteBagReply(reply, io.output, io.outputSize, io.returned);
}

std::uint32_t UpdateValuesRequest(IValueStore& values, const RequestBuffers& io) {
    if (io.outputSize < sizeof(std::uint32_t)) return kErrorInsufficientBuffer;
    RequestBag request;
    const ResultCode parsed = request.Parse(io.input, io.inputSize);
    if (Failed(parsed)) return ErrorOfParse(parsed);
    std::uint32_t status = kStatusSuccess;
    if (ApplyUpdate(values, request, &status) == StoreStatus::NoMemory) return kErrorOutOfMemory;
    return WriteDwordReply(status, io.output, io.outputSize, io.returned);
}

}  // namespace attrclient::refdriver
