// Values in the file's own extended attributes, one attribute per value,
// holding the type byte and then the value's bytes. What the file system
// cannot hold (a value too large for the room left, a name too long, a file
// system or file type without user attributes) goes to the database, keyed by
// the file's identity; callers never see which place a value is in.
//
// The marker attribute user.attrclient.db keeps the database out of the common
// path: "0" says the database holds no value of the file, so a miss needs no
// lookup and a write needs no clean-up; "1" or no marker at all say it may.
// The marker is set to "1" (or removed) before a value goes to the database,
// and set to "0" only while the database's write lock is held and the file
// has no rows left, so "0" is never wrong.
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class XattrValueStore final : public IValueStore {
public:
    // peer null: handle values are descriptors of this process; else of the peer.
    XattrValueStore(PeerFiles* peer, Database& database) : peer_(peer), database_(database) {}

    StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) override;
    StoreStatus Read(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                     std::uint32_t count, IValueSink& sink) override;
    StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, IValueSink& sink) override;
    StoreStatus Write(std::uint32_t handle, const FileIdentity& file, Units client, const ValueChange* changes,
                      std::uint32_t count) override;
    StoreStatus Remove(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                       std::uint32_t count) override;

private:
    FileRef Resolve(std::uint32_t handle) const;

    PeerFiles* peer_;
    Database& database_;
};

}  // namespace attrclient::refdriver::posix
