#include "engine_host.h"

#include "wire/entry_reader.h"
#include "wire/protocol.h"
#include "refdriver/statuses.h"

#include <cstring>

namespace attrdrv {
namespace {

namespace protocol = attrclient::protocol;
namespace refdriver = attrclient::refdriver;

// The I/O manager has checked the code's access bits against the caller's
// handle before the request got here (a write code through a read-only handle
// fails with 5 without reaching the driver); the engine need not check again.
constexpr std::uint32_t kCheckedAccess = protocol::kReadAccess | protocol::kWriteAccess;

// Ids of two announced files can collide; the later one is announced again
// under another file number, a few times at most.
constexpr int kAnnounceAttempts = 4;

}  // namespace

std::uint32_t EngineHost::Handle(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                                 std::uint32_t outputSize, std::uint32_t* returned) {
    *returned = 0;
    if (code == protocol::IOCTL_ATTR_OPEN_FILE && inputSize == sizeof(std::uint32_t) &&
        outputSize >= sizeof(std::uint32_t))
        return Announce(input, output, returned);
    if ((code == protocol::IOCTL_ATTR_QUERY_VALUES || code == protocol::IOCTL_ATTR_UPDATE_VALUES) &&
        !BindRequestHandle(input, inputSize))
        return refdriver::kErrorOutOfMemory;
    // Every other case, malformed opens included, is the engine's alone.
    return engine_.Handle(code, kCheckedAccess, input, inputSize, output, outputSize, returned);
}

std::uint32_t EngineHost::Announce(const void* input, void* output, std::uint32_t* returned) {
    std::uint32_t handle = 0;
    std::memcpy(&handle, input, sizeof handle);
    for (int attempt = 0; attempt < kAnnounceAttempts; ++attempt) {
        const std::uint64_t file = files_.BindNewFile(handle);
        if (file == 0) return refdriver::kErrorOutOfMemory;
        // Into a local first: the output is the input's memory.
        std::uint32_t transaction = 0, written = 0;
        const std::uint32_t error = engine_.Handle(protocol::IOCTL_ATTR_OPEN_FILE, kCheckedAccess, &handle,
                                                   sizeof handle, &transaction, sizeof transaction, &written);
        if (error != refdriver::kErrorSuccess) return error;
        switch (files_.Record(transaction, file)) {
            case AnnouncedFiles::Outcome::Recorded:
                std::memcpy(output, &transaction, sizeof transaction);
                *returned = sizeof transaction;
                return refdriver::kErrorSuccess;
            case AnnouncedFiles::Outcome::NoMemory: return refdriver::kErrorOutOfMemory;
            case AnnouncedFiles::Outcome::Taken: break;
        }
    }
    return refdriver::kErrorGenFailure;
}

namespace {

// The dword of the first entry of one name, as a bag's lookup would see it.
struct FirstDword {
    const attrclient::char16* key;
    std::uint16_t keyBytes;
    bool seen = false;
    bool isDword = false;
    std::uint32_t value = 0;

    void Offer(const attrclient::WireEntry& entry) {
        if (seen || !entry.NameIs(key, keyBytes)) return;
        seen = true;
        isDword = entry.type == attrclient::kTypeDword;
        if (isDword) value = entry.Dword();
    }
};

template <std::size_t N>
FirstDword DwordOf(const attrclient::char16 (&key)[N]) {
    return FirstDword{key, static_cast<std::uint16_t>((N - 1) * sizeof(attrclient::char16))};
}

}  // namespace

bool EngineHost::BindRequestHandle(const void* input, std::uint32_t inputSize) {
    // The two dwords are read where they lie; nothing is built of the rest.
    // A request that does not parse is the engine's to refuse.
    attrclient::EntryReader reader;
    if (attrclient::Failed(reader.Open(input, inputSize))) return true;
    FirstDword transaction = DwordOf(protocol::kTxnId), handle = DwordOf(protocol::kFileHandle);
    for (std::uint32_t i = 0; i < reader.entryCount(); ++i) {
        attrclient::WireEntry entry;
        if (attrclient::Failed(reader.Next(entry))) return true;
        transaction.Offer(entry);
        handle.Offer(entry);
    }
    if (!transaction.isDword || !handle.isDword) return true;
    return files_.BindForTransaction(handle.value, transaction.value);
}

}  // namespace attrdrv
