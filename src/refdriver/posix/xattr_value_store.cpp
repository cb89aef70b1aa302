#include "refdriver/posix/xattr_value_store.h"

#include "clientdll/frame/allocation.h"
#include "refdriver/posix/xattr_names.h"
#include "refdriver/scratch_array.h"


#include <cerrno>
#include <cstring>

namespace attrclient::refdriver::posix {
namespace {

enum class Marker { Clean, Dirty, Unknown, Unsupported };

constexpr char kClean = '0';
constexpr char kDirty = '1';

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Failures of a write that mean "not here": the value goes to the database.
// EPERM is what user attributes on a file that is neither regular nor a folder give.
bool CannotHold(int error) {
    return error == ENOSPC || error == E2BIG || error == ERANGE || error == EDQUOT || error == EPERM ||
           NoAttributes(error);
}

// Whether a failed write or removal of an attribute sends the value to the
// database. EPERM on a regular file or folder means it may not be changed
// (immutable, append-only), which no other place may get round.
bool GoesElsewhere(const FileRef& file, int error) {
    return CannotHold(error) && !(error == EPERM && file.TakesUserAttributes());
}

StoreStatus StatusOfErrno(int error) {
    switch (error) {
        case EBADF:
        case ENOENT: return StoreStatus::InvalidHandle;
        case EACCES:
        case EPERM: return StoreStatus::AccessDenied;
        case ENOMEM: return StoreStatus::NoMemory;
        case ENOSPC:
        case EDQUOT: return StoreStatus::NoSpace;
        default: return StoreStatus::Failed;
    }
}

// Room for one attribute's content: in the frame for the usual small values
// (one block of an ext4 file holds no more), on the heap beyond.
class AttributeBuffer {
public:
    static constexpr std::size_t kInlineSize = 4096 + 1;

    bool Reserve(std::size_t size) {
        if (size <= kInlineSize) {
            data_ = inline_;
            size_ = kInlineSize;
            return true;
        }
        if (size <= heap_.size()) {
            data_ = heap_.data();
            size_ = heap_.size();
            return true;
        }
        heap_ = HeapBlock(size);
        data_ = heap_.data();
        size_ = heap_.size();
        return data_ != nullptr;
    }
    unsigned char* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char inline_[kInlineSize];
    HeapBlock heap_;
    unsigned char* data_ = inline_;
    std::size_t size_ = kInlineSize;
};

// The room offered to the first read of an attribute. The kernel takes (and
// clears) a buffer of the size offered for every read, which for a small
// value costs more than the read itself; so the first read offers room for
// the usual small value, a second the whole frame buffer, and only a value
// larger still is measured and read into a heap block.
constexpr std::size_t kFirstReadSize = 64;

// Reads one attribute whole, growing the buffer while its value grows; 0 or an errno.
int ReadAttribute(const FileRef& file, const char* name, AttributeBuffer& buffer, std::size_t* length) {
    std::size_t offered = kFirstReadSize;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const long read = file.Get(name, buffer.data(), offered);
        if (read >= 0) {
            *length = static_cast<std::size_t>(read);
            return 0;
        }
        if (read != -ERANGE) return static_cast<int>(-read);
        if (offered < buffer.size()) {
            offered = buffer.size();
            continue;
        }
        const long needed = file.Get(name, nullptr, 0);
        if (needed < 0) return static_cast<int>(-needed);
        if (!buffer.Reserve(static_cast<std::size_t>(needed))) return ENOMEM;
        offered = static_cast<std::size_t>(needed);
    }
    return ERANGE;
}

// A value as an attribute holds it: the type byte, then the bytes. Content of
// any other form was not written here and counts as no value.
bool DecodeValue(const unsigned char* content, std::size_t length, std::int8_t* type, const void** bytes,
                 std::uint32_t* size) {
    if (length < 1 || content[0] > 127) return false;
    *type = static_cast<std::int8_t>(content[0]);
    *size = static_cast<std::uint32_t>(length - 1);
    *bytes = content + 1;
    return IsStorableValue(*type, *size);
}

Marker ReadMarker(const FileRef& file) {
    char mark = 0;
    const long read = file.Get(kMarkerName, &mark, 1);
    if (read == 1 && mark == kClean) return Marker::Clean;
    if (read == 1 && mark == kDirty) return Marker::Dirty;
    if (read < 0 && NoAttributes(static_cast<int>(-read))) return Marker::Unsupported;
    return Marker::Unknown;
}

// Called with the database's write lock held, after its rows of the file changed.
StoreStatus MarkCleanIfEmpty(Database& database, const FileRef& file, const FileIdentity& identity) {
    bool has = false;
    const StoreStatus checked = database.FileHasValues(identity, &has);
    if (checked == StoreStatus::Ok && !has) file.Set(kMarkerName, &kClean, 1, 0);  // a marker that fails is only slower
    return checked;
}

// Hands on a value of the database unless an attribute of the same name
// holds one, which was handed on already and is the newer.
class ShadowedValueFilter final : public IValueSink {
public:
    ShadowedValueFilter(const FileRef& file, AttributeName& name, bool attributes, IValueSink& sink)
        : file_(file), name_(name), attributes_(attributes), sink_(sink) {}
    StoreStatus Take(Units name, std::int8_t type, const void* bytes, std::uint32_t size) override {
        if (attributes_ && name_.SetValue(name) && file_.Get(name_.c_str(), nullptr, 0) >= 0) return StoreStatus::Ok;
        return sink_.Take(name, type, bytes, size);
    }

private:
    const FileRef& file_;
    AttributeName& name_;
    bool attributes_;
    IValueSink& sink_;
};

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

}  // namespace

FileRef XattrValueStore::Resolve(std::uint32_t handle) const {
    return peer_ == nullptr ? FileRef::OwnDescriptor(handle) : FileRef::PeerDescriptor(*peer_, handle);
}

StoreStatus XattrValueStore::Identify(std::uint32_t handle, FileIdentity* identity) {
    const int error = Resolve(handle).Identify(identity);
    if (error == 0) return StoreStatus::Ok;
    return StatusOfErrno(error);
}

StoreStatus XattrValueStore::Read(std::uint32_t handle, const FileIdentity& identity, Units client,
                                  const Units* names, std::uint32_t count, IValueSink& sink) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    ScratchArray<std::uint32_t, 16> missing;
    if (!missing.Reserve(count)) return StoreStatus::NoMemory;
    std::uint32_t misses = 0;
    bool attributes = true;
    AttributeBuffer buffer;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!clientFits || !attributes || !attribute.SetValue(names[i])) {
            missing[misses++] = i;
            continue;
        }
        std::size_t length = 0;
        const int error = ReadAttribute(file, attribute.c_str(), buffer, &length);
        std::int8_t type = 0;
        const void* bytes = nullptr;
        std::uint32_t size = 0;
        if (error == 0 && DecodeValue(buffer.data(), length, &type, &bytes, &size)) {
            const StoreStatus taken = sink.Take(names[i], type, bytes, size);
            if (taken != StoreStatus::Ok) return taken;
            continue;
        }
        if (error != 0 && error != ENODATA && !NoAttributes(error)) return StatusOfErrno(error);
        if (NoAttributes(error)) attributes = false;
        missing[misses++] = i;
    }
    if (misses == 0 || (attributes && ReadMarker(file) == Marker::Clean)) return StoreStatus::Ok;
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    for (std::uint32_t i = 0; i < misses; ++i) {
        const StoreStatus got = database_.GetValue(identity, client, names[missing[i]], sink);
        if (got != StoreStatus::Ok) return got;
    }
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::ReadAll(std::uint32_t handle, const FileIdentity& identity, Units client,
                                     IValueSink& sink) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    bool attributes = true;
    if (clientFits) {
        HeapBlock names;
        std::size_t length = 0;
        const int error = ListAttributes(file, names, &length);
        if (error != 0 && !NoAttributes(error)) return StatusOfErrno(error);
        attributes = error == 0;
        const char* prefix = attribute.clientPart();
        const std::size_t prefixLength = attribute.clientPartLength();
        AttributeBuffer buffer;
        const auto* all = reinterpret_cast<const char*>(names.data());
        for (std::size_t at = 0; at < length;) {
            const char* name = all + at;
            const std::size_t nameLength = strnlen(name, length - at);
            at += nameLength + 1;
            char16 units[kMaxValueNameUnits];
            std::uint32_t unitCount = 0;
            if (nameLength <= prefixLength || std::memcmp(name, prefix, prefixLength) != 0 ||
                !UnescapeValueName(name + prefixLength, nameLength - prefixLength, units, &unitCount) ||
                !IsValueName({units, unitCount}) || at > length)
                continue;
            char terminated[kMaxAttributeName + 1];
            if (nameLength > kMaxAttributeName) continue;
            std::memcpy(terminated, name, nameLength);
            terminated[nameLength] = 0;
            std::size_t contentLength = 0;
            std::int8_t type = 0;
            const void* bytes = nullptr;
            std::uint32_t size = 0;
            const int readError = ReadAttribute(file, terminated, buffer, &contentLength);
            if (readError == ENODATA) continue;  // removed since the listing
            if (readError != 0) return StatusOfErrno(readError);
            if (!DecodeValue(buffer.data(), contentLength, &type, &bytes, &size)) continue;
            const StoreStatus taken = sink.Take({units, unitCount}, type, bytes, size);
            if (taken != StoreStatus::Ok) return taken;
        }
    }
    if (attributes && ReadMarker(file) == Marker::Clean) return StoreStatus::Ok;
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    ShadowedValueFilter filter(file, attribute, attributes && clientFits, sink);
    return database_.ListValues(identity, client, filter);
}

StoreStatus XattrValueStore::Write(std::uint32_t handle, const FileIdentity& identity, Units client,
                                   const ValueChange* changes, std::uint32_t count) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    ScratchArray<bool, 16> inDatabase;
    if (!inDatabase.Reserve(count)) return StoreStatus::NoMemory;
    bool anyInDatabase = false;
    AttributeBuffer buffer;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ValueChange& change = changes[i];
        inDatabase[i] = true;
        if (!clientFits || !attribute.SetValue(change.name)) {
            anyInDatabase = true;
            continue;
        }
        if (!buffer.Reserve(1 + std::size_t{change.size})) return StoreStatus::NoMemory;
        buffer.data()[0] = static_cast<unsigned char>(change.type);
        if (change.size != 0) std::memcpy(buffer.data() + 1, change.bytes, change.size);
        const int set = file.Set(attribute.c_str(), buffer.data(), 1 + std::size_t{change.size}, 0);
        if (set == 0) {
            inDatabase[i] = false;
        } else if (GoesElsewhere(file, -set)) {
            anyInDatabase = true;
        } else {
            return StatusOfErrno(-set);
        }
    }
    // The common case: everything went to attributes and the database holds
    // nothing of this file that could now be stale.
    if (!anyInDatabase && ReadMarker(file) == Marker::Clean) return StoreStatus::Ok;

    if (const StoreStatus opened = database_.Open(true); opened != StoreStatus::Ok) return opened;
    Database::WriteTransaction transaction(database_);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    Marker marker = ReadMarker(file);
    if (anyInDatabase && (marker == Marker::Clean || marker == Marker::Unknown)) {
        // Said outright where the file lets it be; but a marker that cannot
        // say "may" must not go on saying "none".
        const int set = file.Set(kMarkerName, &kDirty, 1, 0);
        const int removed = set == 0 || marker != Marker::Clean ? 0 : file.Remove(kMarkerName);
        if (removed != 0 && removed != -ENODATA) return StatusOfErrno(-removed);
        marker = Marker::Dirty;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // A copy in the database of a value now in an attribute would be stale.
        const StoreStatus done = inDatabase[i] ? database_.PutValue(identity, client, changes[i])
                                 : marker != Marker::Clean ? database_.DeleteValue(identity, client, changes[i].name)
                                                           : StoreStatus::Ok;
        if (done != StoreStatus::Ok) return done;
    }
    if (!anyInDatabase) {
        if (const StoreStatus checked = MarkCleanIfEmpty(database_, file, identity); checked != StoreStatus::Ok)
            return checked;
    }
    if (const StoreStatus committed = transaction.Commit(); committed != StoreStatus::Ok) return committed;
    // The database holds the newer value now; an older one left in an attribute would hide it.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!inDatabase[i] || !clientFits || !attribute.SetValue(changes[i].name)) continue;
        const int removed = file.Remove(attribute.c_str());
        if (removed != 0 && removed != -ENODATA && !CannotHold(-removed)) return StatusOfErrno(-removed);
    }
    return StoreStatus::Ok;
}

StoreStatus XattrValueStore::Remove(std::uint32_t handle, const FileIdentity& identity, Units client,
                                    const Units* names, std::uint32_t count) {
    const FileRef file = Resolve(handle);
    AttributeName attribute;
    const bool clientFits = attribute.SetClient(client);
    bool attributes = true;
    for (std::uint32_t i = 0; i < count && clientFits && attributes; ++i) {
        if (!attribute.SetValue(names[i])) continue;
        const int removed = file.Remove(attribute.c_str());
        if (removed == 0 || removed == -ENODATA) continue;
        if (!GoesElsewhere(file, -removed)) return StatusOfErrno(-removed);
        attributes = false;
    }
    if (attributes && ReadMarker(file) == Marker::Clean) return StoreStatus::Ok;
    const StoreStatus opened = database_.Open(false);
    if (opened == StoreStatus::NotFound) return StoreStatus::Ok;
    if (opened != StoreStatus::Ok) return opened;
    Database::WriteTransaction transaction(database_);
    if (transaction.status() != StoreStatus::Ok) return transaction.status();
    for (std::uint32_t i = 0; i < count; ++i)
        if (const StoreStatus done = database_.DeleteValue(identity, client, names[i]); done != StoreStatus::Ok)
            return done;
    if (attributes) {
        if (const StoreStatus checked = MarkCleanIfEmpty(database_, file, identity); checked != StoreStatus::Ok)
            return checked;
    }
    return transaction.Commit();
}

}  // namespace attrclient::refdriver::posix
