#include "refdriver/posix/xattr_value_store.h"

#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/scratch_array.h"

#include <cerrno>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Failures of a write that mean the value does not fit its attribute.
bool TooLarge(int error) { return error == ENOSPC || error == E2BIG || error == ERANGE || error == EDQUOT; }

// The largest content of an attribute: the type byte and the largest value.
constexpr std::size_t kContentBytes = 1 + std::size_t{kMaxValueBytes};

// The room offered to the first read of an attribute. The kernel takes and
// clears a buffer of the size offered for every read: up to two pages cost
// the same as 64 bytes, 64 KB four times as much. Two pages hold every
// reference and every value a file system of 4 KB blocks keeps; only larger
// values (tmpfs) are read a second time, with room for any.
constexpr std::size_t kFirstReadBytes = 8192;

// Where a change goes. A displaced value has an attribute name but the
// file's attribute room is full, so that not even a reference fits: it is
// kept by identity, and its attribute (an older value) is removed once the
// row is committed.
enum Place : unsigned char { kInline, kRow, kKeyed, kDisplaced };

// A value as an attribute holds it inline: the type byte, then the bytes.
bool DecodeInline(const unsigned char* content, std::size_t length, std::int8_t* type, const void** bytes,
                  std::uint32_t* size) {
    if (length < 1 || content[0] > 127) return false;
    *type = static_cast<std::int8_t>(content[0]);
    *size = static_cast<std::uint32_t>(length - 1);
    *bytes = content + 1;
    return IsStorableValue(*type, *size);
}

// The reference an attribute holds now, if it is one; ENODATA, ERANGE (an
// inline value longer than any reference) or another errno otherwise.
int ReadReference(const FileRef& file, const char* name, ValueReference* reference) {
    unsigned char content[kReferenceBytes + 1];
    const long read = file.Get(name, content, sizeof content);
    if (read < 0) return static_cast<int>(-read);
    return DecodeReference(content, static_cast<std::size_t>(read), reference) ? 0 : ERANGE;
}

// Whether a reference is to a row of this store written for this file: the
// only rows a store reads, replaces or reclaims.
bool IsOwnRow(const ValueReference& reference, const Database& database, const FileIdentity& file) {
    return reference.store == database.storeId() && reference.file == file;
}

// A value whose attribute refers to a row, waiting for the database pass.
struct PendingRow {
    ValueReference reference;
    char16 name[kMaxValueNameUnits];
    std::uint32_t nameUnits;
    bool keyed;  // no attribute: the row is keyed by identity

    Units Name() const { return {name, nameUnits}; }
};

void Remember(PendingRow& pending, Units name, bool keyed) {
    std::memcpy(pending.name, name.data, name.bytes());
    pending.nameUnits = name.count;
    pending.keyed = keyed;
}

// Reads what the database holds of the pending values, all in one read
// transaction; references to rows of other stores or files read as values
// that cannot be had here.
StoreStatus ReadRows(Database& database, const FileIdentity& file, Units client, PendingRow* pending,
                     std::uint32_t count, IValueSink& sink) {
    if (count == 0) return StoreStatus::Ok;
    const StoreStatus opened = database.Open(false);
    if (opened != StoreStatus::Ok && opened != StoreStatus::NotFound) return opened;
    const bool exists = opened == StoreStatus::Ok;
    std::uint32_t reads = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pending[i].keyed) {
            if (exists) ++reads;
            else pending[i].nameUnits = 0;
            continue;
        }
        const ValueReference& reference = pending[i].reference;
        if (reference.file != file) {
            if (const StoreStatus told = sink.Unreadable(pending[i].Name(), StoreStatus::OfAnotherFile);
                told != StoreStatus::Ok)
                return told;
            pending[i].nameUnits = 0;
        } else if (!exists || !(reference.store == database.storeId())) {
            if (const StoreStatus told = sink.Unreadable(pending[i].Name(), StoreStatus::InAnotherStore);
                told != StoreStatus::Ok)
                return told;
            pending[i].nameUnits = 0;
        } else {
            ++reads;
        }
    }
    if (reads == 0) return StoreStatus::Ok;
    // One snapshot for all rows of the request; a single row is one already.
    Database::ReadTransaction transaction(database, reads > 1);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pending[i].nameUnits == 0) continue;
        bool found = false;
        const StoreStatus got = pending[i].keyed
                                    ? database.GetKeyed(file, client, pending[i].Name(), sink)
                                    : database.GetHeld(pending[i].reference.row, file, client, pending[i].Name(),
                                                       sink, &found);
        // A reference whose row is gone is no value any more: only a
        // database replaced behind the store's back leaves one.
        if (got != StoreStatus::Ok) return got;
    }
    return StoreStatus::Ok;
}

// Every attribute name of the file, NUL after each; 0 or an errno.
int ListAttributes(const FileRef& file, HeapBlock& names, std::size_t* length) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const long needed = file.List(nullptr, 0);
        if (needed < 0) return static_cast<int>(-needed);
        if (needed == 0) {
            *length = 0;
            return 0;
        }
        names = HeapBlock(static_cast<std::size_t>(needed));
        if (!names) return ENOMEM;
        const long listed = file.List(reinterpret_cast<char*>(names.data()), names.size());
        if (listed >= 0) {
            *length = static_cast<std::size_t>(listed);
            return 0;
        }
        if (listed != -ERANGE) return static_cast<int>(-listed);
    }
    return ERANGE;
}

// Hands on the keyed rows of a file that has attributes unless an attribute
// of the same name is there: that one is the value, handed on already.
class ShadowedKeyedFilter final : public IValueSink {
public:
    ShadowedKeyedFilter(const FileRef& file, AttributeName& attribute, IValueSink& sink)
        : file_(file), attribute_(attribute), sink_(sink) {}
    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        if (attribute_.SetValue(name) && file_.Get(attribute_.c_str(), nullptr, 0) != -ENODATA)
            return StoreStatus::Ok;
        return sink_.Take(name, type, bytes, size);
    }

private:
    const FileRef& file_;
    AttributeName& attribute_;
    IValueSink& sink_;
};

}  // namespace

FileRef XattrValueStore::Resolve(std::uint32_t handle) const {
    return peerPid_ == 0 ? FileRef::OwnDescriptor(handle) : FileRef::PeerDescriptor(peerPid_, handle);
}

StoreStatus XattrValueStore::Identify(std::uint32_t handle, FileIdentity* identity) {
    const int error = Resolve(handle).Identify(identity);
    if (error == 0) return StoreStatus::Ok;
    return StatusOfErrno(error);
}

bool XattrValueStore::MayFitInline(std::uint64_t volume, std::uint32_t size) {
    if (size < kBlockBytes) return true;
    for (std::uint32_t i = 0; i < blockBoundCount_; ++i) {
        if (blockBound_[i] != volume) continue;
        // Which place a value takes never changes what it reads as, only what it costs.
        return ++skippedOffers_ % 256 == 0;
    }
    return true;
}

void XattrValueStore::LearnTooLarge(std::uint64_t volume, std::uint32_t size) {
    if (size < kBlockBytes) return;
    for (std::uint32_t i = 0; i < blockBoundCount_; ++i)
        if (blockBound_[i] == volume) return;
    blockBound_[blockBoundCount_ < 4 ? blockBoundCount_++ : volume % 4] = volume;
}

int XattrValueStore::ReadAttribute(const FileRef& file, const char* name, std::size_t* length) {
    if (!buffer_) {
        buffer_ = HeapBlock(kContentBytes);
        if (!buffer_) return ENOMEM;
    }
    std::size_t offered = kFirstReadBytes;
    // A value that grows between two reads is read again, a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const long read = file.Get(name, buffer_.data(), offered);
        if (read >= 0) {
            *length = static_cast<std::size_t>(read);
            return 0;
        }
        if (read != -ERANGE) return static_cast<int>(-read);
        if (offered == kContentBytes) return ERANGE;  // not written here: larger than any value
        offered = kContentBytes;
    }
    return ERANGE;
}

StoreStatus XattrValueStore::Read(std::uint32_t handle, const FileIdentity& identity, Units client,
                                  const Units* names, std::uint32_t count, IValueSink& sink) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    ScratchArray<PendingRow, 8> pending;
    if (!pending.Reserve(count)) return StoreStatus::NoMemory;
    std::uint32_t rows = 0;
    bool attributes = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!clientFits || !attributes || !attribute.SetValue(names[i])) {
            Remember(pending[rows++], names[i], true);
            continue;
        }
        std::size_t length = 0;
        const int error = ReadAttribute(file, attribute.c_str(), &length);
        if (error == ERANGE) continue;
        if (error == ENODATA) {
            // Kept by identity, if anywhere: the file's attribute room was
            // full, or the file takes no attributes (a pipe has none of any name).
            Remember(pending[rows++], names[i], true);
            continue;
        }
        if (NoAttributes(error)) {
            attributes = false;
            Remember(pending[rows++], names[i], true);
            continue;
        }
        if (error != 0) return StatusOfErrno(error);
        const unsigned char* content = buffer_.data();
        if (IsReference(content, length)) {
            PendingRow& row = pending[rows];
            if (!DecodeReference(content, length, &row.reference)) {
                // A reference of a form this store does not know: some other store's.
                if (const StoreStatus told = sink.Unreadable(names[i], StoreStatus::InAnotherStore);
                    told != StoreStatus::Ok)
                    return told;
                continue;
            }
            Remember(row, names[i], false);
            ++rows;
            continue;
        }
        std::int8_t type = 0;
        const void* bytes = nullptr;
        std::uint32_t size = 0;
        if (!DecodeInline(content, length, &type, &bytes, &size)) continue;
        if (const StoreStatus taken = sink.Take(names[i], type, bytes, size); taken != StoreStatus::Ok) return taken;
    }
    return ReadRows(database_, identity, client, pending.data(), rows, sink);
}

StoreStatus XattrValueStore::ReadAll(std::uint32_t handle, const FileIdentity& identity, Units client,
                                     IValueSink& sink) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    bool attributes = true;
    // References wait for one database pass; room grows as they are found.
    HeapBlock pending;
    std::uint32_t capacity = 0, rows = 0;
    if (clientFits) {
        HeapBlock names;
        std::size_t length = 0;
        const int error = ListAttributes(file, names, &length);
        if (error != 0 && !NoAttributes(error)) return StatusOfErrno(error);
        attributes = error == 0;
        const char* prefix = attribute.clientPart();
        const std::size_t prefixLength = attribute.clientPartLength();
        const auto* all = reinterpret_cast<const char*>(names.data());
        for (std::size_t at = 0; at < length;) {
            const char* name = all + at;
            const std::size_t nameLength = strnlen(name, length - at);
            at += nameLength + 1;
            char16 units[kMaxValueNameUnits];
            std::uint32_t unitCount = 0;
            if (nameLength <= prefixLength || std::memcmp(name, prefix, prefixLength) != 0 ||
                !UnescapeValueName(name + prefixLength, nameLength - prefixLength, units, &unitCount) ||
                !IsValueName({units, unitCount}) || at > length || nameLength > kMaxAttributeName)
                continue;
            char terminated[kMaxAttributeName + 1];
            std::memcpy(terminated, name, nameLength);
            terminated[nameLength] = 0;
            std::size_t contentLength = 0;
            const int readError = ReadAttribute(file, terminated, &contentLength);
            if (readError == ENODATA || readError == ERANGE) continue;  // removed since the listing, or not ours
            if (readError != 0) return StatusOfErrno(readError);
            const unsigned char* content = buffer_.data();
            const Units valueName{units, unitCount};
            if (IsReference(content, contentLength)) {
                if (rows == capacity) {
                    const std::uint32_t more = capacity == 0 ? 8 : capacity * 2;
                    HeapBlock grown(sizeof(PendingRow) * more);
                    if (!grown) return StoreStatus::NoMemory;
                    if (rows != 0) std::memcpy(grown.data(), pending.data(), sizeof(PendingRow) * rows);
                    pending = static_cast<HeapBlock&&>(grown);
                    capacity = more;
                }
                PendingRow& row = reinterpret_cast<PendingRow*>(pending.data())[rows];
                if (!DecodeReference(content, contentLength, &row.reference)) {
                    if (const StoreStatus told = sink.Unreadable(valueName, StoreStatus::InAnotherStore);
                        told != StoreStatus::Ok)
                        return told;
                    continue;
                }
                Remember(row, valueName, false);
                ++rows;
                continue;
            }
            std::int8_t type = 0;
            const void* bytes = nullptr;
            std::uint32_t size = 0;
            if (!DecodeInline(content, contentLength, &type, &bytes, &size)) continue;
            if (const StoreStatus taken = sink.Take(valueName, type, bytes, size); taken != StoreStatus::Ok)
                return taken;
        }
    }
    if (const StoreStatus read =
            ReadRows(database_, identity, client, reinterpret_cast<PendingRow*>(pending.data()), rows, sink);
        read != StoreStatus::Ok)
        return read;
    // Keyed rows: every value of a file without attributes, else those with
    // no attribute of their name.
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    if (!attributes || !clientFits) return database_.ListKeyed(identity, client, sink);
    ShadowedKeyedFilter filter(file, attribute, sink);
    return database_.ListKeyed(identity, client, filter);
}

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
    for (std::uint32_t i = 0; i < count; ++i) {
        const ValueChange& change = changes[i];
        if (!clientFits || !attributes || !attribute.SetValue(change.name)) {
            places[i] = kKeyed;
            anyKeyed = true;
            continue;
        }
        if (!MayFitInline(identity.volume, change.size)) {
            places[i] = kRow;
            anyRow = true;
            continue;
        }
        buffer_.data()[0] = static_cast<unsigned char>(change.type);
        if (change.size != 0) std::memcpy(buffer_.data() + 1, change.bytes, change.size);
        const int set = file.Set(attribute.c_str(), buffer_.data(), 1 + std::size_t{change.size}, 0);
        if (set == 0) {
            places[i] = kInline;
            if (const StoreStatus step = Step(StoreStep::AttributeSet); step != StoreStatus::Ok) return step;
        } else if (TooLarge(-set) && 1 + std::size_t{change.size} <= kReferenceBytes) {
            places[i] = kDisplaced;  // a reference is no smaller
            anyKeyed = true;
        } else if (TooLarge(-set)) {
            LearnTooLarge(identity.volume, change.size);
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
    if (const StoreStatus written = WriteKeyed(identity, client, changes, places.data(), count);
        written != StoreStatus::Ok)
        return written;
    // The keyed rows are committed: now the older values in front of them go.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (places[i] != kDisplaced) continue;
        attribute.SetValue(changes[i].name);
        ValueReference before;
        const bool held = ReadReference(file, attribute.c_str(), &before) == 0;
        const int removed = file.Remove(attribute.c_str());
        if (removed != 0 && removed != -ENODATA) return StatusOfErrno(-removed);
        if (removed == 0 && held && IsOwnRow(before, database_, identity)) {
            if (const StoreStatus later = DeleteLater(before.row, identity); later != StoreStatus::Ok) return later;
        }
        if (const StoreStatus step = Step(StoreStep::AttributeRemoved); step != StoreStatus::Ok) return step;
    }
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::WriteRows(const FileRef& file, const FileIdentity& identity, Units client,
                                       const ValueChange* changes, unsigned char* places, std::uint32_t count,
                                       bool* displaced) {
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    ScratchArray<std::int64_t, 16> rows;
    if (!rows.Reserve(count)) return StoreStatus::NoMemory;
    StoreStatus outcome = StoreStatus::Ok;
    {
        // No sweep may take a row between its commit and its reference.
        Database::RowLock lock(database_, false);
        {
            Database::WriteTransaction transaction(database_, true);
            if (transaction.status() != StoreStatus::Ok) return transaction.status();
            for (std::uint32_t i = 0; i < pendingCount_; ++i)
                if (const StoreStatus deleted = database_.DeleteHeld(pending_[i].row, pending_[i].file);
                    deleted != StoreStatus::Ok)
                    return deleted;
            if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok)
                return deleted;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (places[i] != kRow) continue;
                if (const StoreStatus put = database_.InsertHeld(identity, client, changes[i], &rows[i]);
                    put != StoreStatus::Ok)
                    return put;
            }
            if (const StoreStatus step = Step(StoreStep::RowsWritten); step != StoreStatus::Ok) return step;
            if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
            if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
        }
        pendingCount_ = 0;
        if (const StoreStatus step = Step(StoreStep::RowsCommitted); step != StoreStatus::Ok) return step;
        AttributeName attribute;
        attribute.SetClient(client);
        ValueReference reference;
        reference.store = database_.storeId();
        reference.file = identity;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (places[i] != kRow) continue;
            attribute.SetValue(changes[i].name);
            // The row the attribute refers to now is garbage once it refers
            // to the new one: rows are written once and referred to by one
            // attribute only, so no other writer can make it live again.
            ValueReference before;
            const bool replaces = ReadReference(file, attribute.c_str(), &before) == 0 &&
                                  IsOwnRow(before, database_, identity);
            reference.row = rows[i];
            unsigned char content[kReferenceBytes];
            EncodeReference(reference, content);
            const int set = file.Set(attribute.c_str(), content, sizeof content, 0);
            if (set != 0 && TooLarge(-set)) {
                // Not even the reference fits: the value is kept by identity
                // instead, and its row is garbage.
                places[i] = kDisplaced;
                *displaced = true;
                if (const StoreStatus later = DeleteLater(rows[i], identity); later != StoreStatus::Ok) return later;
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
    // back into its attribute) is looked for now and then.
    if (outcome == StoreStatus::Ok && ++rowWrites_ % 64 == 0) return Reclaim(file, identity);
    return outcome;
}

StoreStatus XattrValueStore::DeleteLater(std::int64_t row, const FileIdentity& file) {
    if (pendingCount_ == kMaxPending) {
        if (const StoreStatus deleted = DeletePending(); deleted != StoreStatus::Ok) return deleted;
    }
    pending_[pendingCount_++] = ReplacedRow{row, file};
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::DeletePending() {
    if (pendingCount_ == 0) return StoreStatus::Ok;
    // Not durable: a deletion lost with the power leaves garbage, no value.
    Database::WriteTransaction transaction(database_, false);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    for (std::uint32_t i = 0; i < pendingCount_; ++i)
        if (const StoreStatus deleted = database_.DeleteHeld(pending_[i].row, pending_[i].file);
            deleted != StoreStatus::Ok)
            return deleted;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    pendingCount_ = 0;
    return Step(StoreStep::ReplacedRowDeleted);
}

StoreStatus XattrValueStore::WriteKeyed(const FileIdentity& identity, Units client, const ValueChange* changes,
                                        const unsigned char* places, std::uint32_t count) {
    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    Database::WriteTransaction transaction(database_, true);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok) return deleted;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (places[i] != kKeyed && places[i] != kDisplaced) continue;
        if (const StoreStatus put = database_.PutKeyed(identity, client, changes[i]); put != StoreStatus::Ok)
            return put;
    }
    if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    return Step(StoreStep::KeyedRowsCommitted);
}

StoreStatus XattrValueStore::Remove(std::uint32_t handle, const FileIdentity& identity, Units client,
                                    const Units* names, std::uint32_t count) {
    const FileRef file = Resolve(handle);
    // Rows kept by identity go first, durably: while an attribute of the
    // name is there it is the value, so no crash lets a removed row show.
    const StoreStatus opened = database_.Open(false);
    if (opened != StoreStatus::Ok && opened != StoreStatus::NotFound) return opened;
    if (opened == StoreStatus::Ok) {
        if (const StoreStatus deleted = DeleteKeyed(identity, client, names, count); deleted != StoreStatus::Ok)
            return deleted;
    }
    AttributeName attribute;
    if (!attribute.SetClient(client)) return StoreStatus::Ok;
    bool replacedAny = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!attribute.SetValue(names[i])) continue;
        ValueReference before;
        const bool held = ReadReference(file, attribute.c_str(), &before) == 0;
        const int removed = file.Remove(attribute.c_str());
        if (removed == -ENODATA) continue;
        // No attributes here at all (EPERM: a file that is neither regular
        // nor a folder); an immutable or append-only file says EPERM too.
        if (NoAttributes(-removed) || (-removed == EPERM && !file.TakesUserAttributes())) break;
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

StoreStatus XattrValueStore::DeleteKeyed(const FileIdentity& identity, Units client, const Units* names,
                                         std::uint32_t count) {
    // Most removals find none: looked for first, so that those need no write.
    class Found final : public IValueSink {
    public:
        StoreStatus Take(Units, std::int8_t, const void*, std::uint32_t) override {
            any = true;
            return StoreStatus::Ok;
        }
        bool any = false;
    } found;
    {
        Database::ReadTransaction transaction(database_, count > 1);
        if (transaction.status() != StoreStatus::Ok) return transaction.status();
        for (std::uint32_t i = 0; i < count && !found.any; ++i)
            if (const StoreStatus got = database_.GetKeyed(identity, client, names[i], found); got != StoreStatus::Ok)
                return got;
    }
    if (!found.any) return StoreStatus::Ok;
    Database::WriteTransaction transaction(database_, true);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    for (std::uint32_t i = 0; i < count; ++i)
        if (const StoreStatus done = database_.DeleteKeyed(identity, client, names[i]); done != StoreStatus::Ok)
            return done;
    if (const StoreStatus step = Step(StoreStep::Committing); step != StoreStatus::Ok) return step;
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    return Step(StoreStep::KeyedRowsCommitted);
}

StoreStatus XattrValueStore::ReclaimRowsOf(std::uint32_t handle, const FileIdentity& identity) {
    return Reclaim(Resolve(handle), identity);
}

StoreStatus XattrValueStore::Reclaim(const FileRef& file, const FileIdentity& identity) {
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    if (const StoreStatus deleted = DeletePending(); deleted != StoreStatus::Ok) return deleted;
    Database::RowLock lock(database_, true);
    if (!lock.held()) return StoreStatus::Ok;  // someone is writing rows: another time

    // Candidates first (at most a batch), then each checked against its
    // attribute: a row is garbage unless the attribute refers to exactly it.
    constexpr std::uint32_t kBatch = 256;
    struct Candidate {
        std::int64_t row;
        bool live;
    };
    struct Walk {
        const FileRef& file;
        const Database& database;
        const FileIdentity& identity;
        Candidate found[kBatch];
        std::uint32_t count = 0;
        std::uint32_t dead = 0;
    };
    Walk walk{file, database_, identity, {}, 0, 0};
    const StoreStatus listed = database_.ListHeldOfFile(
        identity, INT64_MAX,
        [](void* context, std::int64_t row, Units client, Units name) {
            auto& state = *static_cast<Walk*>(context);
            if (state.count == kBatch) return StoreStatus::Ok;
            AttributeName attribute;
            ValueReference now;
            bool live = true;
            if (attribute.SetClient(client) && attribute.SetValue(name)) {
                const int read = ReadReference(state.file, attribute.c_str(), &now);
                // Only what was read tells: a failure of the read leaves the row.
                if (read == 0) live = now.row == row && IsOwnRow(now, state.database, state.identity);
                else if (read == ENODATA || read == ERANGE) live = false;
            }
            state.found[state.count++] = Candidate{row, live};
            if (!live) ++state.dead;
            return StoreStatus::Ok;
        },
        &walk);
    if (listed != StoreStatus::Ok) return listed;
    Database::WriteTransaction transaction(database_, false);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    if (const StoreStatus deleted = database_.DeleteEarlierFiles(identity); deleted != StoreStatus::Ok)
        return deleted;
    for (std::uint32_t i = 0; i < walk.count; ++i)
        if (!walk.found[i].live)
            if (const StoreStatus deleted = database_.DeleteHeld(walk.found[i].row, identity);
                deleted != StoreStatus::Ok)
                return deleted;
    return transaction.Commit();
}

}  // namespace attrclient::refdriver::posix
