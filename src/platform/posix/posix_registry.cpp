// The registry on POSIX: the emulated tree of posix_registry_emulation.h.
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_registry_emulation.h"

#include <cstdint>
#include <cstring>

namespace attrclient::platform::posix {
namespace {

// A value owns its name and data blocks, and FreeValue releases all three together. The data
// pointer is set even when size is 0.
struct EmulatedValue {
    EmulatedValue* next;
    char16* name;  // empty for the default value
    std::uint32_t type;
    std::uint32_t size;
    unsigned char* data;
};

// Keys form one flat list; which key lies below which shows only in the path text. The address of
// a node also serves as its open handle.
struct EmulatedKey {
    EmulatedKey* next;
    char16* path;  // below HKEY_LOCAL_MACHINE, without leading or trailing backslash
    EmulatedValue* values;
};

// The emulated machine's registry: the keys, each with its full path.
EmulatedKey* keys = nullptr;

void* AllocateBlock(std::size_t size) { return DefaultSystem().Allocate(size); }
// Accepts null so that cleanup after a partly failed allocation needs no tests of its own.
void FreeBlock(void* block) {
    if (block != nullptr) DefaultSystem().Free(block);
}

// Null counts as empty text, which makes a null value name the default value and a null subkey the
// parent itself.
std::size_t TextLength(const char16* text) {
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

// Copies `length` units and adds the terminator itself, so `text` may be the front part of a
// longer path, as MakeKey passes it.
char16* CopyText(const char16* text, std::size_t length) {
    auto* copy = static_cast<char16*>(AllocateBlock((length + 1) * sizeof(char16)));
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length * sizeof(char16));
    copy[length] = 0;
    return copy;
}

// Only a to z change; letters outside ASCII must match exactly.
char16 Folded(char16 c) { return c >= 'a' && c <= 'z' ? static_cast<char16>(c - 'a' + 'A') : c; }

// Key and value names compare without regard to ASCII case, as on Windows.
bool SameText(const char16* a, std::size_t aLength, const char16* b, std::size_t bLength) {
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (Folded(a[i]) != Folded(b[i])) return false;
    return true;
}

bool IsLocalMachine(RegistryKey key) { return key == kLocalMachine; }

// Compares addresses without reading through the handle, so a value that is no key in the list is
// refused rather than dereferenced.
EmulatedKey* KnownKey(RegistryKey key) {
    for (EmulatedKey* k = keys; k != nullptr; k = k->next)
        if (k == key) return k;
    return nullptr;
}

// The key whose path is `base` (may be empty), a backslash and `sub`, or just
// `sub` or just `base` when the other is empty.
EmulatedKey* FindJoined(const char16* base, std::size_t baseLength, const char16* sub, std::size_t subLength) {
    // The parts are compared in place, without building the joined path. Base "SOFTWARE" (8) and
    // sub "Vendor" (6) match only a path of 15 units with the backslash at index 8; the length
    // test comes first and keeps the indexing within the path.
    for (EmulatedKey* k = keys; k != nullptr; k = k->next) {
        const std::size_t length = TextLength(k->path);
        if (baseLength == 0) {
            if (SameText(k->path, length, sub, subLength)) return k;
        } else if (subLength == 0) {
            if (SameText(k->path, length, base, baseLength)) return k;
        } else if (length == baseLength + 1 + subLength && SameText(k->path, baseLength, base, baseLength) &&
                   k->path[baseLength] == '\\' && SameText(k->path + baseLength + 1, subLength, sub, subLength)) {
            return k;
        }
    }
    return nullptr;
}

// The key at the first `length` units of `path`, made when missing.
EmulatedKey* MakeKey(const char16* path, std::size_t length) {
    if (EmulatedKey* found = FindJoined(nullptr, 0, path, length)) return found;
    auto* key = static_cast<EmulatedKey*>(AllocateBlock(sizeof(EmulatedKey)));
    if (key == nullptr) return nullptr;
    key->path = CopyText(path, length);
    if (key->path == nullptr) {
        FreeBlock(key);
        return nullptr;
    }
    // The key is linked in only once it is complete, so a failed allocation above leaves the list
    // as it was.
    key->values = nullptr;
    key->next = keys;
    keys = key;
    return key;
}

// Each backslash ends a parent: "A\B\C" makes "A", "A\B" and then the whole path. Parents made
// before a failure stay in the list.
EmulatedKey* MakeKeyAndParents(const char16* path) {
    const std::size_t length = TextLength(path);
    for (std::size_t i = 0; i < length; ++i)
        if (path[i] == '\\' && MakeKey(path, i) == nullptr) return nullptr;
    return MakeKey(path, length);
}

EmulatedValue* FindValue(EmulatedKey* key, const char16* name) {
    const std::size_t length = TextLength(name);
    for (EmulatedValue* v = key->values; v != nullptr; v = v->next)
        if (SameText(v->name, TextLength(v->name), name, length)) return v;
    return nullptr;
}

void FreeValue(EmulatedValue* value) {
    FreeBlock(value->name);
    FreeBlock(value->data);
    FreeBlock(value);
}

}  // namespace

bool EmulatedRegistryCreateKey(const char16* path) { return MakeKeyAndParents(path) != nullptr; }

bool EmulatedRegistrySetValue(const char16* path, const char16* name, std::uint32_t type, const void* data,
                              std::uint32_t size) {
    EmulatedKey* key = MakeKeyAndParents(path);
    if (key == nullptr) return false;
    auto* value = static_cast<EmulatedValue*>(AllocateBlock(sizeof(EmulatedValue)));
    if (value == nullptr) return false;
    value->name = CopyText(name, TextLength(name));
    // At least one byte is requested, so that a null result here means failure and not an empty
    // value.
    value->data = static_cast<unsigned char*>(AllocateBlock(size == 0 ? 1 : size));
    if (value->name == nullptr || value->data == nullptr) {
        FreeBlock(value->name);
        FreeBlock(value->data);
        FreeBlock(value);
        return false;
    }
    // The new value is complete before the list is touched; when an allocation fails, an existing
    // value of that name survives.
    if (size != 0) std::memcpy(value->data, data, size);
    value->type = type;
    value->size = size;
    // A value of the same name is replaced.
    EmulatedValue** link = &key->values;
    // Walks the links rather than the values, so the first value, a later one and the end of the
    // list are all handled by the same store through `link`.
    while (*link != nullptr && !SameText((*link)->name, TextLength((*link)->name), name, TextLength(name)))
        link = &(*link)->next;
    if (*link != nullptr) {
        EmulatedValue* old = *link;
        // The successor must be taken over before the old value is freed.
        value->next = old->next;
        FreeValue(old);
    } else {
        value->next = nullptr;
    }
    *link = value;
    return true;
}

// Stores the four bytes in the machine's own byte order, as they lie in memory.
bool EmulatedRegistrySetDword(const char16* path, const char16* name, std::uint32_t value) {
    return EmulatedRegistrySetValue(path, name, kRegistryDword, &value, sizeof value);
}

// Each node is unlinked before it is freed. Handles given out by RegOpenKeyExW are node addresses,
// so none of them may be used after this.
void EmulatedRegistryClear() {
    while (keys != nullptr) {
        EmulatedKey* key = keys;
        keys = key->next;
        while (key->values != nullptr) {
            EmulatedValue* value = key->values;
            key->values = value->next;
            FreeValue(value);
        }
        FreeBlock(key->path);
        FreeBlock(key);
    }
}

std::int32_t RegOpenKeyExW(RegistryKey parent, const char16* subKey, std::uint32_t, std::uint32_t,
                           RegistryKey* result) {
    if (result == nullptr) return static_cast<std::int32_t>(kErrorInvalidParameter);
    *result = nullptr;
    const char16* base = nullptr;
    // The local machine root is no node in the list; it stands for an empty base, so the subkey is
    // then matched as a full path.
    if (!IsLocalMachine(parent)) {
        EmulatedKey* known = KnownKey(parent);
        if (known == nullptr) return static_cast<std::int32_t>(kErrorInvalidHandle);
        base = known->path;
    }
    // Nothing is allocated or counted for an open: opening the same key twice gives the same
    // handle.
    EmulatedKey* found = FindJoined(base, TextLength(base), subKey, TextLength(subKey));
    if (found == nullptr) return static_cast<std::int32_t>(kErrorFileNotFound);
    *result = found;
    return 0;
}

std::int32_t RegQueryValueExW(RegistryKey key, const char16* valueName, std::uint32_t*, std::uint32_t* type,
                              void* data, std::uint32_t* dataSize) {
    EmulatedKey* known = KnownKey(key);
    if (known == nullptr) return static_cast<std::int32_t>(kErrorInvalidHandle);
    if (data != nullptr && dataSize == nullptr) return static_cast<std::int32_t>(kErrorInvalidParameter);
    const EmulatedValue* value = FindValue(known, valueName);
    if (value == nullptr) return static_cast<std::int32_t>(kErrorFileNotFound);
    if (type != nullptr) *type = value->type;
    // A buffer that is too small gets no data, only the needed size: a 4-byte value with room for
    // 2 sets the size to 4 and returns kErrorMoreData. With null data the call succeeds and
    // reports just the type and size.
    if (data != nullptr && *dataSize < value->size) {
        *dataSize = value->size;
        return static_cast<std::int32_t>(kErrorMoreData);
    }
    if (data != nullptr && value->size != 0) std::memcpy(data, value->data, value->size);
    if (dataSize != nullptr) *dataSize = value->size;
    return 0;
}

// Only checks the handle and releases nothing; keys live until EmulatedRegistryClear, so a closed
// handle still works.
std::int32_t RegCloseKey(RegistryKey key) {
    if (IsLocalMachine(key) || KnownKey(key) != nullptr) return 0;
    return static_cast<std::int32_t>(kErrorInvalidHandle);
}

}  // namespace attrclient::platform::posix
