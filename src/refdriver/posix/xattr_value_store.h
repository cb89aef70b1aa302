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
// database, keyed by the file's identity. Such a row is the value only while
// the file has no attribute of its name: a write commits the row before it
// removes the attribute, a removal deletes the row before the attribute.
//
// A reference to another store's row, or one copied from another file, reads
// as a value that exists but cannot be read here (IValueSink::Unreadable).
#pragma once

#include "clientdll/frame/allocation.h"
#include "refdriver/posix/database.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/store_steps.h"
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
    // the same database connection, and by a write that met another writer
    // of the same name.
    // *reclaimed, when asked for: how many rows it deleted (those of earlier
    // files not counted).
    StoreStatus ReclaimRowsOf(std::uint32_t handle, const FileIdentity& file, std::uint64_t* reclaimed = nullptr);

    // For tests: called at each step of a write or removal.
    void SetStepHook(IStepHook* hook) { hook_ = hook; }

private:
    FileRef Resolve(std::uint32_t handle) const;
    StoreStatus Step(StoreStep step) { return hook_ != nullptr ? hook_->At(step) : StoreStatus::Ok; }
    // Reads one attribute whole into the sink's room for `value`, or into
    // buffer_ when it has none; 0 or an errno. Inline in the loops of the
    // reads: a call with its seven arguments cost about a fifth of a value's
    // own work there.
    [[gnu::always_inline]] int ReadAttribute(const FileRef& file, const char* name, IValueSink& sink, Units value,
                                             const unsigned char** content, std::size_t* length, bool* inRoom);
    // readName_ with the client's part of `client` set, escaped only when the
    // client is not the one it was set for last.
    AttributeName& ReadNameFor(Units client);
    StoreStatus WriteRows(const FileRef& file, const FileIdentity& identity, Units client,
                          const ValueChange* changes, unsigned char* places, std::uint32_t count, bool* displaced);
    StoreStatus WriteKeyed(const FileRef& file, const FileIdentity& identity, Units client,
                           const ValueChange* changes, const unsigned char* places, std::uint32_t count);
    StoreStatus Reclaim(const FileRef& file, const FileIdentity& identity, std::uint64_t* reclaimed = nullptr);
    // Inside a write transaction: records the file's kernel handle, by which
    // a reclaim pass finds out when the file is gone (deleted_file_reclaim.h).
    StoreStatus RecordHandle(const FileRef& file, const FileIdentity& identity);
    StoreStatus DeleteKeyed(const FileIdentity& identity, Units client, const Units* names, std::uint32_t count);
    // Whether a value of `size` bytes is worth offering to its attribute on
    // the volume, and what offering one taught.
    bool MayFitInline(std::uint64_t volume, std::uint32_t size);
    void LearnTooLarge(std::uint64_t volume, std::uint32_t size);
    // Rows this store turned an attribute away from wait for the next
    // transaction that writes rows, where deleting them costs next to
    // nothing (before any update in place in it); a full list is deleted at once.
    StoreStatus DeleteLater(std::int64_t row, const FileIdentity& file);
    StoreStatus DeletePending();

    PeerFiles* peer_;
    Database& database_;
    // The attribute names of reads: a driver serves one client, or a few,
    // whose part of the name is escaped again only when the client changes.
    static constexpr std::uint32_t kKeptClientUnits = 64;
    AttributeName readName_;
    char16 readClient_[kKeptClientUnits];
    std::uint32_t readClientUnits_ = 0;
    bool readClientKept_ = false;
    IStepHook* hook_ = nullptr;
    // Room for any value's content, taken when first needed and kept.
    HeapBlock buffer_;
    // The length of the last attribute read. Values of a file tend to be
    // alike: after one larger than a first offer the next read offers room
    // for any, and after one of kRoomWorthBytes or more it goes straight into
    // the sink's room, if it has one (a smaller one is cheaper to copy).
    std::size_t lastReadBytes_ = 0;
    static constexpr std::size_t kRoomWorthBytes = 1024;
    // The room offered to the first read of an attribute: the kernel clears
    // all of it on every read, so that values that have been small for a
    // while are offered less; a read that finds it too small is repeated
    // with the usual room, which is offered again from then on.
    std::size_t firstOffer_ = kFirstReadBytes;
    std::size_t largestRecentOffer_ = 0;
    std::uint32_t readsSinceOffer_ = 0;
    void LearnFromRead(std::size_t length);
    // The file whose handle (and the absence of rows of earlier files of its
    // inode number) the last committed transaction of rows saw to.
    FileIdentity handleRecordedFor_;
    bool handleRecorded_ = false;
    // Volumes where a value larger than a block did not fit its attribute
    // (ext4 keeps a file's attributes in one block): such values are not
    // offered there again, except now and then, in case the volume changed.
    static constexpr std::uint32_t kBlockBytes = 4096;
    std::uint64_t blockBound_[4] = {};
    std::uint32_t blockBoundCount_ = 0;
    std::uint32_t skippedOffers_ = 0;
    struct ReplacedRow {
        std::int64_t row;
        FileIdentity file;
    };
    static constexpr std::uint32_t kMaxPending = 64;
    ReplacedRow pending_[kMaxPending];
    std::uint32_t pendingCount_ = 0;
};

}  // namespace attrclient::refdriver::posix
