// Writing and removing values, in the order that leaves, at every step a
// crash may stop it, the last value acknowledged or the one in flight; the
// steps are those of StoreStep.
//
// A write places each value:
//  1. In its attribute, when it fits (AttributeSet): the content replaces
//     the older value in one operation, atomic in the kernel.
//  2. As a row its attribute refers to, when it does not (WriteRows):
//     a. the references the attributes hold now are read (ReferencesRead);
//     b. one durable transaction deletes the rows let go of earlier, updates
//        in place a row the attribute refers to already (that commit is then
//        the whole write), inserts a row for any other value and records the
//        file's handle (RowsWritten, Committing). Before the commit nothing
//        of the write is there; after it (RowsCommitted) the new rows are
//        garbage until referred to, never a value;
//     c. each attribute is set to refer to its new row (ReferenceSet): the
//        value changes in that one operation, and the row referred to before
//        is garbage, deleted with the next transaction of rows.
//  3. Kept by identity, when not even a reference fits (a full room), or the
//     file can have no attribute of the name (WriteKeyed, then Write):
//     a. one durable transaction puts the rows (KeyedRowsCommitted), those
//        of names that could have an attribute marked: a marked row no mark
//        names is no value, so until the mark is set the older value stays;
//     b. each such attribute is set to the mark, in place of the older value
//        (KeyedMarkSet). Where not even the mark fits, the write is refused
//        and the older value stays. A row of a name that can have no
//        attribute is the value from its commit.
//
// A removal (Remove) deletes the rows kept by identity first, durably
// (KeyedRowsCommitted), then each attribute (AttributeRemoved): in between,
// an attribute still there is the value, or a mark of no row, which is no
// value. The rows its attributes referred to go at once.
#include "refdriver/posix/xattr_value_store.h"

#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/posix/xattr_value_content.h"
#include "runtime/scratch_array.h"

#include <cerrno>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

// Where a change goes. A displaced value has an attribute name but the
// file's attribute room is full, so that not even a reference fits: it is
// kept by identity, and its mark replaces its attribute (an older value)
// once the row is committed. An updated value was a row (kRow) whose
// attribute referred to its own row, which now holds it.
enum Place : unsigned char { kInline, kRow, kKeyed, kDisplaced, kUpdated };

}  // namespace

StoreStatus XattrValueStore::Write(std::uint32_t handle, const FileIdentity& identity, Units client,
                                   const ValueChange* changes, std::uint32_t count) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    ScratchArray<unsigned char, 16> places;
    if (!places.Reserve(count)) return StoreStatus::NoMemory;
    if (!buffer_) {
        buffer_ = HeapBlock(kContentBytes);
        if (!buffer_) return StoreStatus::NoMemory;
    }
    bool attributes = true, anyRow = false, anyKeyed = false;
    // Whether a set of an attribute got past the kernel's check of the right to change them.
    bool checked = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ValueChange& change = changes[i];
        if (!clientFits || !attributes || !attribute.SetValue(change.name)) {
            places[i] = kKeyed;
            anyKeyed = true;
            continue;
        }
        if (!tooLarge_.MayFit(identity.volume, change.size)) {
            places[i] = kRow;
            anyRow = true;
            continue;
        }
        // The request has the value's length where the type byte goes, and
        // is the caller's memory, never written: the content is put together here.
        buffer_.data()[0] = static_cast<unsigned char>(change.type);
        if (change.size != 0) std::memcpy(buffer_.data() + 1, change.bytes, change.size);
        const int set = file.Set(attribute.c_str(), buffer_.data(), 1 + std::size_t{change.size}, 0);
        checked = checked || set == 0 || TooLarge(-set) || NoAttributes(-set);
        if (set == 0) {
            places[i] = kInline;
            if (const StoreStatus step = Step(StoreStep::AttributeSet); step != StoreStatus::Ok) return step;
        } else if (TooLarge(-set) && 1 + std::size_t{change.size} <= kReferenceBytes) {
            places[i] = kDisplaced;  // a reference is no smaller
            anyKeyed = true;
        } else if (TooLarge(-set)) {
            tooLarge_.Learn(identity.volume, change.size);
            places[i] = kRow;
            anyRow = true;
        } else if (NoAttributes(-set) || (-set == EPERM && !file.TakesUserAttributes())) {
            // No user attributes here (EPERM: a file that is neither regular
            // nor a folder); an immutable or append-only file says EPERM too,
            // and no other place may get round that.
            attributes = false;
            places[i] = kKeyed;
            anyKeyed = true;
        } else {
            return StatusOfErrno(-set);
        }
    }
    if (anyRow) {
        if (const StoreStatus written = WriteRows(file, identity, client, changes, places.data(), count, &anyKeyed);
            written != StoreStatus::Ok)
            return written;
    }
    if (!anyKeyed) return StoreStatus::Ok;
    if (const StoreStatus may = MayReachKeyed(file, identity, true, checked, !attributes); may != StoreStatus::Ok)
        return may;
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    // A displaced value is in flight from the commit of its row until its
    // mark is set: no removal takes the row meanwhile (DeleteKeyed).
    Database::RowLock inFlight(database_, false);
    if (const StoreStatus written = WriteKeyed(file, identity, client, changes, places.data(), count);
        written != StoreStatus::Ok)
        return written;
    // The keyed rows are committed: now the attributes in front of them mark
    // them, in place of the older values.
    unsigned char mark[kKeyedMarkBytes];
    EncodeKeyedMark(database_.storeId(), mark);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (places[i] != kDisplaced) continue;
        attribute.SetValue(changes[i].name);
        ValueReference before;
        const bool held = ReadReference(file, attribute.c_str(), &before) == 0;
        // Not even a mark fits: the write is refused and the older value
        // stays. A row no mark guards would be the value only while the file
        // has no attribute of its name, which any other path can end and
        // bring back; the row just committed is no value without its mark.
        if (const int set = file.Set(attribute.c_str(), mark, sizeof mark, 0); set != 0) return StatusOfErrno(-set);
        if (held && IsOwnRow(before, database_, identity)) {
            if (const StoreStatus later = DeleteLater(before.row, identity); later != StoreStatus::Ok) return later;
        }
        if (const StoreStatus step = Step(StoreStep::KeyedMarkSet); step != StoreStatus::Ok) return step;
    }
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::WriteRows(const FileRef& file, const FileIdentity& identity, Units client,
                                       const ValueChange* changes, unsigned char* places, std::uint32_t count,
                                       bool* displaced) {
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    // For each value: the row its attribute referred to when read (0: none
    // of this store and file), then the row it has now; `movedIn`: the
    // attribute held something else (the value itself, most often).
    struct Rows {
        std::int64_t referred;
        std::int64_t written;
        bool movedIn;
    };
    ScratchArray<Rows, 16> rows;
    if (!rows.Reserve(count)) return StoreStatus::NoMemory;
    StoreStatus outcome = StoreStatus::Ok;
    bool contended = false, leftBehind = false;
    AttributeName attribute;
    attribute.SetClient(client);
    {
        // No sweep may take a row between its commit and its reference.
        Database::RowLock lock(database_, false);
        // A value whose attribute refers to its own row already is replaced
        // in that row, and the attribute is left as it is.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (places[i] != kRow) continue;
            attribute.SetValue(changes[i].name);
            ValueReference now;
            const int read = ReadReference(file, attribute.c_str(), &now);
            rows[i].referred = read == 0 && IsOwnRow(now, database_, identity) ? now.row : 0;
            rows[i].movedIn = read != ENODATA && rows[i].referred == 0;
        }
        if (const StoreStatus step = Step(StoreStep::ReferencesRead); step != StoreStatus::Ok) return step;
        {
            Database::WriteTransaction transaction(database_, true);
            if (transaction.status() != StoreStatus::Ok) return transaction.status();
            // Rows let go of go first: an update in place never reaches one.
            if (const StoreStatus deleted = deferred_.DeleteWithin(database_); deleted != StoreStatus::Ok)
                return deleted;
            bool inserted = false;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (places[i] != kRow) continue;
                if (rows[i].referred != 0) {
                    // Not updated: the row is gone, or is not this value's
                    // (another client's or name's): a new row then.
                    bool updated = false;
                    if (const StoreStatus put =
                            database_.UpdateHeld(rows[i].referred, identity, client, changes[i], &updated);
                        put != StoreStatus::Ok)
                        return put;
                    if (updated) {
                        places[i] = kUpdated;
                        continue;
                    }
                }
                if (const StoreStatus put = database_.InsertHeld(identity, client, changes[i], &rows[i].written);
                    put != StoreStatus::Ok)
                    return put;
                inserted = true;
                // A value that moved into its attribute left its row to no
                // one (that set changes nothing else, to stay cheap): moving
                // back out, it looks for such a row of its name.
                if (rows[i].movedIn && !leftBehind) {
                    if (const StoreStatus looked = database_.AnyOtherHeldOfName(identity, client, changes[i].name,
                                                                                rows[i].written, &leftBehind);
                        looked != StoreStatus::Ok)
                        return looked;
                }
            }
            // Updates in place alone need neither once recorded (RecordedFileHandle).
            if (inserted || !recorded_.Covers(identity)) {
                if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok)
                    return deleted;
                if (const StoreStatus recorded = RecordHandle(file, identity); recorded != StoreStatus::Ok)
                    return recorded;
            }
            if (const StoreStatus step = Step(StoreStep::RowsWritten); step != StoreStatus::Ok) return step;
            if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
            if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
            recorded_.Note(identity);
        }
        deferred_.Committed();
        if (const StoreStatus step = Step(StoreStep::RowsCommitted); step != StoreStatus::Ok) return step;
        ValueReference reference;
        reference.store = database_.storeId();
        reference.file = identity;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (places[i] != kRow) continue;
            attribute.SetValue(changes[i].name);
            // The row the attribute refers to now is garbage once it refers
            // to the new one: a reference to a row is set once, by the writer
            // of the row, so no other writer can make it live again. The row
            // an update could not reach is not this value's to take.
            ValueReference before;
            const bool referring = ReadReference(file, attribute.c_str(), &before) == 0;
            const bool replaces = referring && IsOwnRow(before, database_, identity) && before.row != rows[i].referred;
            // Another writer set the attribute since it was read: rows of
            // racing writers can be left that no replacement names.
            if (referring && before.row != rows[i].referred) contended = true;
            reference.row = rows[i].written;
            unsigned char content[kReferenceBytes];
            EncodeReference(reference, content);
            const int set = file.Set(attribute.c_str(), content, sizeof content, 0);
            if (set != 0 && TooLarge(-set)) {
                // Not even the reference fits: the value is kept by identity
                // instead, and its row is garbage.
                places[i] = kDisplaced;
                *displaced = true;
                if (const StoreStatus later = DeleteLater(rows[i].written, identity); later != StoreStatus::Ok)
                    return later;
                continue;
            }
            if (set != 0) {
                // The old value stays, and the rows not referred to are garbage.
                outcome = StatusOfErrno(-set);
                break;
            }
            if (const StoreStatus step = Step(StoreStep::ReferenceSet); step != StoreStatus::Ok) return step;
            if (replaces) {
                if (const StoreStatus later = DeleteLater(before.row, identity); later != StoreStatus::Ok)
                    return later;
            }
        }
    }
    // Garbage that no replacement names (a crash, a race, a value that moved
    // back into its attribute) is looked for now and then, after a write
    // that met another writer of the same name, and after one that found a
    // row of its name left behind: whatever the order writers ran in, a
    // name's rows then never pile up unseen.
    if (outcome == StoreStatus::Ok &&
        (DeferredRowDeletes::ReclaimDue(database_.CountRowWrite()) || contended || leftBehind))
        return Reclaim(file, identity);
    return outcome;
}

StoreStatus XattrValueStore::WriteKeyed(const FileRef& file, const FileIdentity& identity, Units client,
                                        const ValueChange* changes, const unsigned char* places,
                                        std::uint32_t count) {
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    Database::WriteTransaction transaction(database_, true);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok) return deleted;
    if (const StoreStatus recorded = RecordHandle(file, identity); recorded != StoreStatus::Ok) return recorded;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (places[i] != kKeyed && places[i] != kDisplaced) continue;
        if (const StoreStatus put = database_.PutKeyed(identity, client, changes[i], places[i] == kDisplaced);
            put != StoreStatus::Ok)
            return put;
    }
    if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    return Step(StoreStep::KeyedRowsCommitted);
}

StoreStatus XattrValueStore::RecordHandle(const FileRef& file, const FileIdentity& identity) {
    KernelFileHandle handle;
    // A file system that gives no handle keeps its files' rows until their
    // attributes let them go; the write itself goes on.
    if (file.Handle(&handle) != 0) return StoreStatus::Ok;
    return database_.PutHandle(identity, handle);
}

StoreStatus XattrValueStore::Remove(std::uint32_t handle, const FileIdentity& identity, Units client,
                                    const Units* names, std::uint32_t count) {
    const FileRef file = Resolve(handle);
    // Rows kept by identity go first, durably: while an attribute of the
    // name is there it is the value (or marks the row: then a crash leaves a
    // mark of no row, which is no value), so no crash lets a removed row show.
    const StoreStatus opened = database_.Open(false);
    if (opened != StoreStatus::Ok && opened != StoreStatus::NotFound) return opened;
    if (opened == StoreStatus::Ok) {
        if (const StoreStatus deleted = DeleteKeyed(file, identity, client, names, count); deleted != StoreStatus::Ok)
            return deleted;
    }
    AttributeName attribute;
    // A file that takes no attributes has none to remove.
    if (!attribute.SetClient(client) || !TakesAttributes(file, identity)) return StoreStatus::Ok;
    bool replacedAny = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!attribute.SetValue(names[i])) continue;
        ValueReference before;
        const bool held = ReadReference(file, attribute.c_str(), &before) == 0;
        const int removed = file.Remove(attribute.c_str());
        if (removed == -ENODATA) continue;
        // No attributes on this file system; an immutable or append-only
        // file says EPERM, and is refused.
        if (NoAttributes(-removed)) break;
        if (removed != 0) return StatusOfErrno(-removed);
        // Only this store's own row of this file is reclaimed: a copy's
        // reference, or another store's, names a row that is not ours to take.
        if (held && opened == StoreStatus::Ok && IsOwnRow(before, database_, identity)) {
            if (const StoreStatus later = DeleteLater(before.row, identity); later != StoreStatus::Ok) return later;
            replacedAny = true;
        }
        if (const StoreStatus step = Step(StoreStep::AttributeRemoved); step != StoreStatus::Ok) return step;
    }
    if (!replacedAny) return StoreStatus::Ok;
    // Removals are few: their rows go at once, with any others the file left.
    if (const StoreStatus deleted = DeletePending(); deleted != StoreStatus::Ok) return deleted;
    return Reclaim(file, identity);
}

StoreStatus XattrValueStore::DeleteKeyed(const FileRef& file, const FileIdentity& identity, Units client,
                                         const Units* names, std::uint32_t count) {
    // Most removals find none: looked for first, so that those need no write.
    class Found final : public ValueReceiver {
    public:
        StoreStatus Take(Units, std::int8_t, const void*, std::uint32_t) override {
            any = true;
            return StoreStatus::Ok;
        }
        bool any = false;
    } any, unmarked;
    ValueSink toAny(any), toUnmarked(unmarked);
    {
        Database::ReadTransaction transaction(database_, count > 1);
        if (transaction.status() != StoreStatus::Ok) return transaction.status();
        for (std::uint32_t i = 0; i < count && !any.any; ++i)
            if (const StoreStatus got =
                    database_.GetKeyed(identity, client, names[i], toAny, true, Database::Marked::kEither);
                got != StoreStatus::Ok)
                return got;
        for (std::uint32_t i = 0; i < count && any.any && !unmarked.any; ++i)
            if (const StoreStatus got = database_.GetKeyed(identity, client, names[i], toUnmarked, true);
                got != StoreStatus::Ok)
                return got;
    }
    if (!any.any) return StoreStatus::Ok;
    // Asked before anything goes: a caller who may not remove the file's
    // attributes removes none of its values.
    if (const StoreStatus may = MayReachKeyed(file, identity, true, false, false); may != StoreStatus::Ok) return may;
    // A writer between the commit of a marked row and its mark holds the
    // lock shared: its row is not taken from under it (its mark, set later,
    // is a write after this removal). A marked row left is no value once
    // its attribute is gone.
    Database::RowLock lock(database_, true);
    if (!unmarked.any && !lock.held()) return StoreStatus::Ok;
    Database::WriteTransaction transaction(database_, true);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!lock.held()) {
            Found kept;
            ValueSink toKept(kept);
            if (const StoreStatus got =
                    database_.GetKeyed(identity, client, names[i], toKept, true, Database::Marked::kYes);
                got != StoreStatus::Ok)
                return got;
            if (kept.any) continue;
        }
        if (const StoreStatus done = database_.DeleteKeyed(identity, client, names[i]); done != StoreStatus::Ok)
            return done;
    }
    if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    return Step(StoreStep::KeyedRowsCommitted);
}

}  // namespace attrclient::refdriver::posix
