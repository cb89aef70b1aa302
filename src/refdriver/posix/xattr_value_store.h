// Values of files, one extended attribute per value: the attribute is the one
// place that says what a value is. A value that fits is the attribute's
// content (its type byte, then its bytes). One that the file system cannot
// hold there is written as a row of the database and committed durably
// first; the attribute then holds a reference to the row (value_reference.h).
// Replacing a value whose attribute refers to its own row (this store's,
// written for this file, client and name) is one durable update of that row,
// the attribute left as it is; any other replacement or removal is one
// operation on its attribute, atomic in the kernel. A reference to a row is
// set once, by the row's writer, so a row that no attribute refers to any
// more is garbage for good, which never reads as a value and is reclaimed
// later: the row a write turns its attribute away from in the next
// transaction that writes rows (or at once on removal), any other by
// ReclaimRowsOf, and the rows of deleted files by the reclaim pass
// (deleted_file_reclaim.h), through the file handle each write records.
//
// Files that have no user attributes (file systems without them, pipes,
// sockets, devices), names too long for an attribute, and values of a file
// whose attribute room is full (not even a reference fits) are kept in the
// database, keyed by the file's identity. Where the name could have an
// attribute (the room was full), the row is the value only while its
// attribute marks it (value_reference.h): a write commits the row, then sets
// the mark in place of the older value; any later write or removal of the
// attribute, by any store or tool, ends it, and a removal deletes such rows
// only after their attribute is gone. Where not even the mark fits, the
// write is refused (StoreStatus::NoSpace) and the older value stays: an
// unmarked row would be the value only while no attribute of its name is
// there, which another path can end and then bring back by a removal.
// Nothing in the kernel guards these rows, so before one is read, written or
// removed the kernel is asked, as the caller and on the caller's descriptor,
// for the right an attribute of the file would need (FileRef::CheckAccess),
// unless an attribute call of the same request has had it checked already;
// files whose identity does not last get none (StoreStatus::NotSupported).
//
// A reference to another store's row, or one copied from another file, reads
// as a value that exists but cannot be read here (IValueSink::Unreadable).
//
// The steps of a write and a removal, in order, and why a crash at each
// leaves a value that may be found: xattr_value_writes.cpp. What the store
// remembers between requests to spend less (none of it changes what a read
// finds) is each in a unit of its own, held below.
#pragma once

#include "clientdll/frame/allocation.h"
#include "refdriver/posix/client_name_cache.h"
#include "refdriver/posix/database.h"
#include "refdriver/posix/deferred_row_deletes.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/overlay_volumes.h"
#include "refdriver/posix/read_offers.h"
#include "refdriver/posix/recorded_file_handle.h"
#include "refdriver/posix/store_steps.h"
#include "refdriver/posix/too_large_volumes.h"
#include "refdriver/posix/xattr_value_content.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class XattrValueStore final : public IValueStore {
public:
    // peer null: handle values are descriptors of this process; else of the peer.
    XattrValueStore(PeerFiles* peer, Database& database) : peer_(peer), database_(database) {}
    // Rows it let go of and has not deleted yet go now: a device handle that
    // writes once and closes would leave them for no one.
    ~XattrValueStore() {
        hook_ = nullptr;
        DeletePending();
    }
    XattrValueStore(const XattrValueStore&) = delete;
    XattrValueStore& operator=(const XattrValueStore&) = delete;

    StoreStatus Identify(std::uint32_t handle, FileIdentity* identity) override;
    // A query reads attributes through the caller's descriptor, which the
    // kernel checks as for any fgetxattr of the caller's: the identity (a
    // statx) is taken only for a value that leads to the database.
    bool DefersIdentity(std::uint32_t handle, std::uint32_t transaction) override;
    StoreStatus Read(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                     std::uint32_t count, IValueSink& sink) override;
    StoreStatus ReadAll(std::uint32_t handle, const FileIdentity& file, Units client, IValueSink& sink) override;
    StoreStatus Write(std::uint32_t handle, const FileIdentity& file, Units client, const ValueChange* changes,
                      std::uint32_t count) override;
    StoreStatus Remove(std::uint32_t handle, const FileIdentity& file, Units client, const Units* names,
                       std::uint32_t count) override;

    // Deletes the rows of the file that no attribute of it refers to any more
    // (left by a crash between commit and attribute, by a value that moved
    // back into its attribute, or by two writers racing), and the rows of
    // files that had its inode number before it (deleted files). Rows being
    // written by anyone are left alone: it waits for the writes in flight to
    // end (Database::RowLock), and does nothing when one does not end within
    // 2 seconds. Run by Remove, by every 64th write that stores rows through
    // the same database connection, by a write that met another writer of
    // the same name, and by one that moved a value out of its attribute and
    // found another row of its name (one a move into the attribute left).
    // *reclaimed, when asked for: how many rows it deleted (those of earlier
    // files not counted).
    StoreStatus ReclaimRowsOf(std::uint32_t handle, const FileIdentity& file, std::uint64_t* reclaimed = nullptr);

    // For tests: called at each step of a write or removal.
    void SetStepHook(IStepHook* hook) { hook_ = hook; }

private:
    FileRef Resolve(std::uint32_t handle) const;
    StoreStatus IdentifyFile(const FileRef& file, FileIdentity* identity);
    // The identity a read works with: `given`, or after DefersIdentity the
    // file's own, taken now and refused (InvalidHandle) when it is not the
    // file the transaction id names. A deferral serves the next read only.
    StoreStatus IdentityForRead(const FileRef& file, const FileIdentity& given, bool deferred,
                                FileIdentity* identity);
    bool TakeDeferral() {
        const bool deferred = identityDeferred_;
        identityDeferred_ = false;
        return deferred;
    }
    // Whether values of the file kept by identity may be read (or changed)
    // by the caller. `checked`: an attribute call of this request on the
    // file has passed the kernel's check of that right already (on a file
    // that takes user attributes, the kernel checks it before anything else).
    // `noAttributes`: the file system keeps no user attributes.
    StoreStatus MayReachKeyed(const FileRef& file, const FileIdentity& identity, bool change, bool checked,
                              bool noAttributes);
    // Whether the file is one that takes user attributes (regular or a
    // folder), as the Identify of this request found.
    bool TakesAttributes(const FileRef& file, const FileIdentity& identity) const {
        return identifiedKnown_ && identified_ == identity ? identifiedTakesAttributes_ : file.TakesUserAttributes();
    }
    StoreStatus Step(StoreStep step) { return hook_ != nullptr ? hook_->At(step) : StoreStatus::Ok; }
    // Reads one attribute whole into the sink's room for `value`, or into
    // buffer_ when it has none; 0 or an errno. Inline in the loops of the
    // reads: a call with its seven arguments cost about a fifth of a value's
    // own work there.
    [[gnu::always_inline]] int ReadAttribute(const FileRef& file, const char* name, IValueSink& sink, Units value,
                                             const unsigned char** content, std::size_t* length, bool* inRoom);
    StoreStatus WriteRows(const FileRef& file, const FileIdentity& identity, Units client,
                          const ValueChange* changes, unsigned char* places, std::uint32_t count, bool* displaced);
    // The rows kept by identity of a write, committed durably; the displaced
    // ones marked, to be values once their marks are set.
    StoreStatus WriteKeyed(const FileRef& file, const FileIdentity& identity, Units client,
                           const ValueChange* changes, const unsigned char* places, std::uint32_t count);
    StoreStatus Reclaim(const FileRef& file, const FileIdentity& identity, std::uint64_t* reclaimed = nullptr);
    // Inside a write transaction: records the file's kernel handle, by which
    // a reclaim pass finds out when the file is gone (deleted_file_reclaim.h).
    StoreStatus RecordHandle(const FileRef& file, const FileIdentity& identity);
    // Deletes the keyed rows of `names`, durably, once the kernel said the
    // caller may; a marked row only while no writer is about to mark it.
    StoreStatus DeleteKeyed(const FileRef& file, const FileIdentity& identity, Units client, const Units* names,
                            std::uint32_t count);
    // A row this store turned an attribute away from, deleted later
    // (DeferredRowDeletes); a full list is deleted first.
    StoreStatus DeleteLater(std::int64_t row, const FileIdentity& file);
    StoreStatus DeletePending();

    PeerFiles* peer_;
    Database& database_;
    IStepHook* hook_ = nullptr;
    // An overlay's files take the birth time of their upper copy when copied
    // up, so there the guard is taken from the overlay's handle of the file.
    OverlayVolumes overlays_;
    // What the last Identify found besides the identity, for the request that
    // follows it: whether the file is one that takes user attributes.
    FileIdentity identified_;
    bool identifiedTakesAttributes_ = false;
    bool identifiedKnown_ = false;
    bool identityDeferred_ = false;
    std::uint32_t deferredTransaction_ = 0;
    // Room for any value's content, taken when first needed and kept.
    HeapBlock buffer_;
    ClientNameCache readNames_;
    ReadOffers offers_;
    TooLargeVolumes tooLarge_;
    RecordedFileHandle recorded_;
    DeferredRowDeletes deferred_;
};

}  // namespace attrclient::refdriver::posix
