// Reading values: each attribute once, then every row the request needs in
// one read transaction.
#include "refdriver/posix/xattr_value_store.h"

#include "refdriver/posix/store_errors.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/posix/xattr_value_content.h"
#include "runtime/scratch_array.h"
#include "refdriver/value_sink_calls.h"

#include <cerrno>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

// Where a pending value's row is.
enum class RowKind : unsigned char {
    kHeld,         // the row the attribute refers to
    kKeyed,        // keyed by identity, and no attribute can say otherwise (a name too long, no attributes)
    kMarked,       // keyed by identity, marked by its attribute
    kUnmarked,     // no attribute: a row kept where not even a mark fitted, if any
};

// A value whose attribute refers to a row, waiting for the database pass.
struct PendingRow {
    ValueReference reference;
    unsigned char markedStore[kKeyedMarkStoreBytes];
    char16 name[kMaxValueNameUnits];
    std::uint32_t nameUnits;
    RowKind kind;

    Units Name() const { return {name, nameUnits}; }
};

void Remember(PendingRow& pending, Units name, RowKind kind) {
    std::memcpy(pending.name, name.data, name.bytes());
    pending.nameUnits = name.count;
    pending.kind = kind;
}

// Takes what a reference-tagged attribute holds: a reference to a row, or a
// mark of a value kept by identity. False for any other form.
bool RememberTagged(PendingRow& pending, Units name, const unsigned char* content, std::size_t length) {
    if (DecodeReference(content, length, &pending.reference)) {
        Remember(pending, name, RowKind::kHeld);
        return true;
    }
    if (DecodeKeyedMark(content, length, pending.markedStore)) {
        Remember(pending, name, RowKind::kMarked);
        return true;
    }
    return false;
}

// The pending values from `first` on as values that exist but could not be
// read: a database that cannot be read fails no value of the file's own
// attributes, and the reply says it is partial.
StoreStatus Unread(PendingRow* pending, std::uint32_t first, std::uint32_t count, ValueSink& sink) {
    for (std::uint32_t i = first; i < count; ++i) {
        if (pending[i].nameUnits == 0) continue;
        if (const StoreStatus told = sink.Unreadable(pending[i].Name(), StoreStatus::SomeAbsent);
            told != StoreStatus::Ok)
            return told;
    }
    return StoreStatus::Ok;
}

// Reads what the database holds of the pending values, all in one read
// transaction; references to rows of other stores or files read as values
// that cannot be had here.
StoreStatus ReadRows(Database& database, const FileRef& handle, const FileIdentity& file, Units client,
                     PendingRow* pending, std::uint32_t count, ValueSink& sink) {
    if (count == 0) return StoreStatus::Ok;
    const StoreStatus opened = database.Open(false);
    if (opened == StoreStatus::NoMemory) return opened;
    if (opened != StoreStatus::Ok && opened != StoreStatus::NotFound) return Unread(pending, 0, count, sink);
    const bool exists = opened == StoreStatus::Ok;
    std::uint32_t reads = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const RowKind kind = pending[i].kind;
        if (kind == RowKind::kKeyed || kind == RowKind::kUnmarked) {
            if (exists) ++reads;
            else pending[i].nameUnits = 0;
            continue;
        }
        if (kind == RowKind::kMarked) {
            if (exists && MarksStore(pending[i].markedStore, database.storeId())) {
                ++reads;
                continue;
            }
            if (const StoreStatus told = sink.Unreadable(pending[i].Name(), StoreStatus::InAnotherStore);
                told != StoreStatus::Ok)
                return told;
            pending[i].nameUnits = 0;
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
    int firstLayout = -1;  // asked of the file once, when a keyed row is looked for
    // One snapshot for all rows of the request; a single row is one already.
    Database::ReadTransaction transaction(database, reads > 1);
    if (transaction.status() == StoreStatus::NoMemory) return transaction.status();
    if (transaction.status() != StoreStatus::Ok) return Unread(pending, 0, count, sink);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pending[i].nameUnits == 0) continue;
        bool found = false;
        const bool keyed = pending[i].kind != RowKind::kHeld;
        if (keyed && firstLayout < 0) firstLayout = ReadsFirstLayoutRows(handle, database) ? 1 : 0;
        // A marked row is the value only under its mark, an unmarked one
        // only where the file has no attribute of its name.
        const Database::Marked marked =
            pending[i].kind == RowKind::kMarked ? Database::Marked::kYes : Database::Marked::kNo;
        const StoreStatus got =
            keyed ? database.GetKeyed(file, client, pending[i].Name(), sink, firstLayout == 1, marked)
                  : database.GetHeld(pending[i].reference.row, file, client, pending[i].Name(), sink, &found);
        // A reference whose row is gone is no value any more: only a
        // database replaced behind the store's back leaves one.
        if (got == StoreStatus::NoMemory) return got;
        if (got != StoreStatus::Ok) return Unread(pending, i, count, sink);
    }
    return StoreStatus::Ok;
}

// Every attribute name of the file, NUL after each; 0 or an errno.
int ListAttributes(const FileRef& file, HeapBlock& names, std::size_t* length) {
    // Asked into a block that holds most files' lists first: the size is
    // asked for only when it does not, which saves one call of two.
    constexpr std::size_t kFirstListBytes = 1024;
    names = HeapBlock(kFirstListBytes);
    if (!names) return ENOMEM;
    const long first = file.List(reinterpret_cast<char*>(names.data()), names.size());
    if (first >= 0) {
        *length = static_cast<std::size_t>(first);
        return 0;
    }
    if (first != -ERANGE) return static_cast<int>(-first);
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
class ShadowedKeyedFilter final : public ValueReceiver {
public:
    ShadowedKeyedFilter(const FileRef& file, AttributeName& attribute, ValueSink& sink)
        : file_(file), attribute_(attribute), sink_(sink) {}
    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        if (attribute_.SetValue(name) && file_.Get(attribute_.c_str(), nullptr, 0) != -ENODATA)
            return StoreStatus::Ok;
        return sink_.Take(name, type, bytes, size);
    }

private:
    const FileRef& file_;
    AttributeName& attribute_;
    ValueSink& sink_;
};

// Hands on an inline value read by ReadAttribute; content of another form is
// not a value of this store.
[[gnu::always_inline]] inline StoreStatus HandInline(ValueSink& sink, Units name, const unsigned char* content, std::size_t length, bool inRoom) {
    std::int8_t type = 0;
    const void* bytes = nullptr;
    std::uint32_t size = 0;
    if (!DecodeInline(content, length, &type, &bytes, &size)) return StoreStatus::Ok;
    return inRoom ? sink.TakeRead(name, type, size) : sink.Take(name, type, bytes, size);
}

}  // namespace

inline int XattrValueStore::ReadAttribute(const FileRef& file, const char* name, ValueSink& sink, Units value,
                                          const unsigned char** content, std::size_t* length, bool* inRoom) {
    std::size_t offered = offers_.First();
    // A value that grows between two reads is read again, a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        unsigned char* room =
            offers_.IntoSinkRoom(offered) ? sink.ReadRoom(value, static_cast<std::uint32_t>(offered)) : nullptr;
        *inRoom = room != nullptr;
        if (room == nullptr) {
            if (!buffer_) {
                buffer_ = HeapBlock(kContentBytes);
                if (!buffer_) return ENOMEM;
            }
            room = buffer_.data();
        }
        const long read = file.Get(name, room, offered);
        if (read >= 0) {
            *content = room;
            *length = static_cast<std::size_t>(read);
            offers_.Learn(*length);
            return 0;
        }
        if (read != -ERANGE) return static_cast<int>(-read);
        if (offered == kContentBytes) return ERANGE;  // not written here: larger than any value
        offered = offers_.AfterTooSmall(offered);
    }
    return ERANGE;
}

StoreStatus XattrValueStore::Read(std::uint32_t handle, const FileIdentity& given, Units client,
                                  const Units* names, std::uint32_t count, ValueSink& sink) {
    const FileRef file = Resolve(handle);
    const bool deferred = TakeDeferral();
    FileIdentity identity;
    // No value to read through the handle: it is still checked.
    if (count == 0) return IdentityForRead(file, given, deferred, &identity);
    AttributeName& attribute = readNames_.For(client);
    const bool clientFits = attribute.clientFits();
    ScratchArray<PendingRow, 8> pending;
    if (!pending.Reserve(count)) return StoreStatus::NoMemory;
    std::uint32_t rows = 0;
    bool attributes = true, anyKeyed = false, measuring = false;
    // Whether a read of an attribute got past the kernel's check of the right
    // to read them: every one that does not fail the request does.
    bool checked = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!clientFits || !attributes || !attribute.SetValue(names[i])) {
            Remember(pending[rows++], names[i], RowKind::kKeyed);
            anyKeyed = true;
            continue;
        }
        // A large reply that will not fit its output is measured, not read:
        // its retry reads each value straight into the output it offers.
        const std::size_t lastReadBytes = offers_.LastReadBytes();
        if (measuring || (lastReadBytes >= ValueSink::kSmallestMeasuredValue &&
                          sink.MeasuresRest(std::uint64_t{count - i} * lastReadBytes,
                                            static_cast<std::uint32_t>(lastReadBytes)))) {
            measuring = true;
            const long size = file.Get(attribute.c_str(), nullptr, 0);
            // A reference's content (or less) is read: the row it names may be of any size.
            if (size > static_cast<long>(kReferenceBytes) && size <= static_cast<long>(kContentBytes) &&
                sink.MeasuredValue(names[i], static_cast<std::uint32_t>(size))) {
                offers_.Learn(static_cast<std::size_t>(size));
                checked = true;
                continue;
            }
        }
        const unsigned char* content = nullptr;
        std::size_t length = 0;
        bool inRoom = false;
        const int error = ReadAttribute(file, attribute.c_str(), sink, names[i], &content, &length, &inRoom);
        checked = true;
        if (error == ERANGE) continue;
        if (error == ENODATA) {
            // Kept by identity, if anywhere, unmarked: the file's attribute
            // room was too full for a mark, or the file takes no attributes
            // (a pipe has none of any name).
            Remember(pending[rows++], names[i], RowKind::kUnmarked);
            anyKeyed = true;
            continue;
        }
        if (NoAttributes(error)) {
            attributes = false;
            Remember(pending[rows++], names[i], RowKind::kKeyed);
            anyKeyed = true;
            continue;
        }
        if (error != 0) return StatusOfErrno(error);
        if (IsReference(content, length)) {
            if (!RememberTagged(pending[rows], names[i], content, length)) {
                // A reference of a form this store does not know: some other store's.
                if (const StoreStatus told = sink.Unreadable(names[i], StoreStatus::InAnotherStore);
                    told != StoreStatus::Ok)
                    return told;
                continue;
            }
            anyKeyed = anyKeyed || pending[rows].kind == RowKind::kMarked;
            ++rows;
            continue;
        }
        if (const StoreStatus taken = HandInline(sink, names[i], content, length, inRoom); taken != StoreStatus::Ok)
            return taken;
    }
    // Tested here too: a Query whose values all lie in attributes makes no call.
    if (rows == 0) return StoreStatus::Ok;
    if (const StoreStatus identified = IdentityForRead(file, given, deferred, &identity);
        identified != StoreStatus::Ok)
        return identified;
    if (anyKeyed) {
        if (const StoreStatus may = MayReachKeyed(file, identity, false, checked, !attributes); may != StoreStatus::Ok)
            return may;
    }
    return ReadRows(database_, file, identity, client, pending.data(), rows, sink);
}

StoreStatus XattrValueStore::ReadAll(std::uint32_t handle, const FileIdentity& given, Units client,
                                     ValueSink& sink) {
    const FileRef file = Resolve(handle);
    // A listing looks for values kept by identity whatever the attributes say.
    FileIdentity identity;
    if (const StoreStatus identified = IdentityForRead(file, given, TakeDeferral(), &identity);
        identified != StoreStatus::Ok)
        return identified;
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    bool attributes = true;
    // References wait for one database pass; room grows as they are found.
    HeapBlock pending;
    std::uint32_t capacity = 0, rows = 0;
    bool checked = false;  // as in Read; a listing is not checked by the kernel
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
            const Units valueName{units, unitCount};
            const unsigned char* content = nullptr;
            std::size_t contentLength = 0;
            bool inRoom = false;
            const int readError = ReadAttribute(file, terminated, sink, valueName, &content, &contentLength, &inRoom);
            checked = true;
            if (readError == ENODATA || readError == ERANGE) continue;  // removed since the listing, or not ours
            if (readError != 0) return StatusOfErrno(readError);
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
                if (!RememberTagged(row, valueName, content, contentLength)) {
                    if (const StoreStatus told = sink.Unreadable(valueName, StoreStatus::InAnotherStore);
                        told != StoreStatus::Ok)
                        return told;
                    continue;
                }
                ++rows;
                continue;
            }
            if (const StoreStatus taken = HandInline(sink, valueName, content, contentLength, inRoom);
                taken != StoreStatus::Ok)
                return taken;
        }
    }
    if (const StoreStatus may = MayReachKeyed(file, identity, false, checked, !attributes); may != StoreStatus::Ok)
        return may;
    if (const StoreStatus read =
            ReadRows(database_, file, identity, client, reinterpret_cast<PendingRow*>(pending.data()), rows, sink);
        read != StoreStatus::Ok)
        return read;
    // Unmarked keyed rows: every value of a file without attributes or of a
    // client name too long for them, else those with no attribute of their
    // name (the marked ones were read with their marks above).
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    // The values of the attributes stand; the listing says it is not whole.
    if (opened == StoreStatus::NoMemory) return opened;
    if (opened != StoreStatus::Ok) return StoreStatus::SomeAbsent;
    const bool firstLayout = ReadsFirstLayoutRows(file, database_);
    if (!attributes || !clientFits || !TakesAttributes(file, identity))
        return database_.ListKeyed(identity, client, sink, firstLayout);
    ShadowedKeyedFilter filter(file, attribute, sink);
    ValueSink filtered(filter);
    return database_.ListKeyed(identity, client, filtered, firstLayout);
}

}  // namespace attrclient::refdriver::posix
