// The file behind a handle, its identity, and whether the caller may reach
// the values of it kept by identity.
#include "refdriver/posix/xattr_value_store.h"

#include "refdriver/posix/kernel_file_handle.h"
#include "refdriver/posix/store_errors.h"
#include "refdriver/transaction_id.h"

#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {
namespace {

std::uint64_t OverlayGuard(const FileRef& file) {
    // The overlay's handle of a file names its origin in the lower layer
    // through a copy-up, or its upper file, with the inode's generation: an
    // inode number given to a new upper file gets another. Without one (an
    // older kernel), no guard.
    KernelFileHandle handle;
    if (file.Identifier(&handle) != 0) return 0;
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    const auto mix = [&hash](const unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    mix(reinterpret_cast<const unsigned char*>(&handle.type), sizeof handle.type);
    mix(handle.bytes, handle.size);
    // Tagged as a generation is (negative as a row's guard): on an overlay
    // every guard is of this kind, and rows of earlier files are told by it.
    return hash | (std::uint64_t{1} << 63);
}

}  // namespace

FileRef XattrValueStore::Resolve(std::uint32_t handle) const {
    return peer_ == nullptr ? FileRef::OwnDescriptor(handle) : FileRef::PeerDescriptor(*peer_, handle);
}

StoreStatus XattrValueStore::Identify(std::uint32_t handle, FileIdentity* identity) {
    identityDeferred_ = false;
    return IdentifyFile(Resolve(handle), identity);
}

bool XattrValueStore::DefersIdentity(std::uint32_t, std::uint32_t transaction) {
    identifiedKnown_ = false;
    identityDeferred_ = true;
    deferredTransaction_ = transaction;
    return true;
}

StoreStatus XattrValueStore::IdentityForRead(const FileRef& file, const FileIdentity& given, bool deferred,
                                             FileIdentity* identity) {
    if (!deferred) {
        *identity = given;
        return StoreStatus::Ok;
    }
    if (const StoreStatus identified = IdentifyFile(file, identity); identified != StoreStatus::Ok) return identified;
    // The database is reached only for the file the caller announced.
    return TransactionIdOf(*identity) == deferredTransaction_ ? StoreStatus::Ok : StoreStatus::InvalidHandle;
}

StoreStatus XattrValueStore::IdentifyFile(const FileRef& file, FileIdentity* identity) {
    identifiedKnown_ = false;
    int error = file.Identify(identity, &identifiedTakesAttributes_);
    bool overlay = false;
    if (error == 0) error = overlays_.IsOverlay(file, identity->volume, &overlay);
    if (error != 0) return StatusOfErrno(error);
    // An overlay keeps a file's inode number through a copy-up, not its birth time.
    if (overlay) identity->guard = OverlayGuard(file);
    identified_ = *identity;
    identifiedKnown_ = true;
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::MayReachKeyed(const FileRef& file, const FileIdentity& identity, bool change,
                                           bool checked, bool noAttributes) {
    const bool takesAttributes = TakesAttributes(file, identity);
    if (!takesAttributes || noAttributes) {
        bool lasting = true;
        if (const int error = file.HasLastingIdentity(&lasting); error != 0) return StatusOfErrno(error);
        if (!lasting) return StoreStatus::NotSupported;
    }
    if (checked && takesAttributes) return StoreStatus::Ok;
    const int error = file.CheckAccess(change, takesAttributes);
    return error == 0 ? StoreStatus::Ok : StatusOfErrno(error);
}

}  // namespace attrclient::refdriver::posix
