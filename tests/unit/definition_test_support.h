// Shared pieces of the catalog and definition tests: definition bags and
// enumeration replies as the driver sends them, texts read out of string
// objects, a client with a catalog on the fake device, and an allocation walk
// that fails only the allocations of the operation under test.
#pragma once

#include "clientdll/client/attr_catalog.h"
#include "clientdll/client/attr_client.h"
#include "clientdll/client/attr_definition.h"
#include "wire/protocol.h"
#include "support/bag_test_helpers.h"
#include "support/fake_device.h"
#include "support/fault_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace attrclient::testing {

// The library's text type (wchar_t on Windows) from a u"" literal.
using UnitString = std::basic_string<platform::char16>;
inline UnitString U(std::u16string_view text) { return UnitString(text.begin(), text.end()); }
inline std::u16string FromUnits(const platform::char16* units, std::size_t count) {
    return std::u16string(units, units + count);
}
inline std::u16string FromText(const Text& text) { return FromUnits(text.data(), text.size()); }

struct DefinitionFields {
    std::uint32_t type = 1;
    std::uint32_t flags = 0;
    std::uint32_t providerFlag = 0;
    std::u16string name;
    std::u16string description;
    std::u16string owner;
    std::u16string provider;
};

// The seven keys of a definition bag, in the order the library writes them.
enum class DefinitionKey { Type, Flags, ProviderFlag, Name, Description, Owner, Provider, None };

inline const char16_t* KeyText(DefinitionKey key) {
    switch (key) {
        case DefinitionKey::Type: return u"$AttrType";
        case DefinitionKey::Flags: return u"$AttrFlags";
        case DefinitionKey::ProviderFlag: return u"$AttrPrvFlag";
        case DefinitionKey::Name: return u"$AttrName";
        case DefinitionKey::Description: return u"$AttrDesc";
        case DefinitionKey::Owner: return u"$AttrOwner";
        case DefinitionKey::Provider: return u"$AttrProvidr";
        case DefinitionKey::None: break;
    }
    return u"";
}

// A serialised definition bag. `omit` leaves one key out; `retype` writes one
// key as a byte value instead of its own type.
inline Bytes DefinitionBag(const DefinitionFields& f, DefinitionKey omit = DefinitionKey::None,
                           DefinitionKey retype = DefinitionKey::None) {
    NameBag bag;
    auto put = [&](DefinitionKey key, auto write) {
        if (key == omit) return;
        TestName name(KeyText(key));
        if (key == retype) {
            EXPECT_EQ(bag.SetByte(name, 1), 0);
        } else {
            EXPECT_EQ(write(name.get()), 0);
        }
    };
    auto dword = [&](std::uint32_t v) { return [&bag, v](const CountedString* n) { return bag.SetDword(n, v); }; };
    auto text = [&](const std::u16string& s) {
        return [&bag, units = U(s)](const CountedString* n) {
            return bag.SetString(n, units.data(), static_cast<std::uint32_t>(units.size() * 2));
        };
    };
    put(DefinitionKey::Type, dword(f.type));
    put(DefinitionKey::Flags, dword(f.flags));
    put(DefinitionKey::ProviderFlag, dword(f.providerFlag));
    put(DefinitionKey::Name, text(f.name));
    put(DefinitionKey::Description, text(f.description));
    put(DefinitionKey::Owner, text(f.owner));
    put(DefinitionKey::Provider, text(f.provider));
    return Snapshot(bag);
}

// One entry of an enumeration reply: a binary value holding a definition bag,
// or (not binary) the same bytes as a string value.
struct EnumEntry {
    std::u16string name;
    Bytes value;
    bool binary = true;
};

inline Bytes EnumerationReply(const std::vector<EnumEntry>& entries) {
    NameBag bag;
    for (const EnumEntry& e : entries) {
        TestName name(e.name);
        const auto size = static_cast<std::uint32_t>(e.value.size());
        if (e.binary) {
            EXPECT_EQ(bag.SetBinary(name, e.value.data(), size), 0);
        } else {
            UnitString units(size / 2, 0);
            std::memcpy(units.data(), e.value.data(), units.size() * 2);
            EXPECT_EQ(bag.SetString(name, units.data(), static_cast<std::uint32_t>(units.size() * 2)), 0);
        }
    }
    return Snapshot(bag);
}

inline EnumEntry Listed(const DefinitionFields& f) { return {f.name, DefinitionBag(f)}; }

// A request bag written out by hand, every entry marked modified as the
// library's own entries are: what a request must be, byte for byte.
struct WireValue {
    std::u16string name;
    std::uint8_t type;  // 0 dword, 1 string
    std::uint32_t dword = 0;
    std::u16string text;
};
inline WireValue WireDword(std::u16string name, std::uint32_t v) { return {std::move(name), 0, v, {}}; }
inline WireValue WireText(std::u16string name, std::u16string text) { return {std::move(name), 1, 0, std::move(text)}; }

inline Bytes WireRequest(const std::vector<WireValue>& values) {
    Bytes payload;
    std::uint32_t maxItem = 0;
    for (const WireValue& v : values) {
        PutName(payload, v.name);
        payload.push_back(static_cast<unsigned char>(0x80 | v.type));
        std::uint32_t size = 4;
        if (v.type == 0) {
            Put32(payload, v.dword);
        } else {
            size = static_cast<std::uint32_t>(v.text.size() * 2);
            Put16(payload, static_cast<std::uint16_t>(size));
            for (char16_t unit : v.text) Put16(payload, unit);
        }
        if (size > maxItem) maxItem = size;
    }
    Bytes bytes = Header(static_cast<std::uint32_t>(values.size()), maxItem,
                         static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The text of a string object, which is released; "<none>" without one.
inline std::u16string Take(IAttrString* string) {
    if (string == nullptr) return u"<none>";
    std::u16string text = FromUnits(string->GetBuffer(), static_cast<std::size_t>(string->GetLength()));
    string->Release();
    return text;
}

using TextGetter = ResultCode (ATTR_CALL IAttrDefinition::*)(IAttrString**);

// A text property read through the interface; "<failed>" when the getter fails.
inline std::u16string Read(IAttrDefinition* d, TextGetter getter) {
    IAttrString* string = nullptr;
    if ((d->*getter)(&string) < 0) return u"<failed>";
    return Take(string);
}
inline std::u16string NameOf(IAttrDefinition* d) { return Read(d, &IAttrDefinition::GetName); }
inline std::u16string DescriptionOf(IAttrDefinition* d) { return Read(d, &IAttrDefinition::GetDescription); }
inline std::u16string OwnerOf(IAttrDefinition* d) { return Read(d, &IAttrDefinition::GetOwner); }
inline std::u16string ProviderOf(IAttrDefinition* d) {
    IAttrString* string = nullptr;
    std::uint32_t flag = 0;
    if (d->GetProvider(&string, &flag) < 0) return u"<failed>";
    return Take(string);
}

// QueryInterface on `object`: itself for each of `own` (the reference that
// adds is given back here), and for `foreign` no interface and a null answer.
template <typename Object>
void ExpectInterfaces(Object* object, std::initializer_list<const ObjectIdentifier*> own,
                      const ObjectIdentifier* foreign) {
    for (const ObjectIdentifier* id : own) {
        void* answer = nullptr;
        EXPECT_EQ(object->QueryInterface(id, &answer), kComponentOk);
        EXPECT_EQ(answer, object);
        object->Release();
    }
    void* answer = object;
    EXPECT_EQ(object->QueryInterface(foreign, &answer), kNoInterface);
    EXPECT_EQ(answer, nullptr);
}

// The concrete object behind a definition this library made.
inline AttrDefinition& Concrete(IAttrDefinition* d) { return *static_cast<AttrDefinition*>(d); }

// A client on the fake device with a catalog of client name "app".
struct CatalogScene {
    CatalogScene(const platform::char16* clientName = ATTR_TEXT("app")) {
        client = MakeReferenced<AttrClient>();
        EXPECT_NE(client, nullptr);
        if (client != nullptr) {
            EXPECT_EQ(client->OpenCatalog(clientName, &catalog), 0);
        }
    }
    ~CatalogScene() {
        if (catalog != nullptr) catalog->Release();
        if (client != nullptr) client->Release();
    }
    CatalogScene(const CatalogScene&) = delete;
    CatalogScene& operator=(const CatalogScene&) = delete;

    // A new definition with the fields given (type, flags, texts) set through the interface.
    IAttrDefinition* Create(const DefinitionFields& f) {
        IAttrDefinition* d = nullptr;
        EXPECT_EQ(catalog->CreateDefinition(&d), 0);
        if (d == nullptr) return nullptr;
        EXPECT_EQ(d->SetType(static_cast<std::int32_t>(f.type)), 0);
        EXPECT_EQ(d->SetFlags(f.flags), 0);
        if (!f.name.empty()) {
            EXPECT_EQ(d->SetName(U(f.name).c_str()), 0);
        }
        EXPECT_EQ(d->SetDescription(U(f.description).c_str()), 0);
        EXPECT_EQ(d->SetOwner(U(f.owner).c_str()), 0);
        EXPECT_EQ(d->SetProvider(U(f.provider).c_str(), f.providerFlag), 0);
        return d;
    }

    FakeDevice device;
    AttrClient* client = nullptr;
    IAttrCatalog* catalog = nullptr;
};

// Walks the allocation failures of one operation: `run` prepares what it needs
// with nothing failing, calls `arm`, and from there the first, second, third
// ... allocation fails in successive rounds, until a round in which nothing
// failed. After each round nothing may be left allocated and GetObjectCount
// must be back where it was.
using Arm = std::function<void()>;
inline std::uint64_t WalkOperationFailures(const std::function<void(FaultAllocator&, const Arm&)>& run,
                                           FaultAllocator::Mode mode = FaultAllocator::Mode::Once) {
    std::uint64_t round = 0;
    return WalkAllocationFailures(
        [&](FaultAllocator& allocator) {
            ++round;
            allocator.FailNone();
            const std::int32_t before = GetObjectCount();
            bool armed = false;
            run(allocator, [&] {
                armed = true;
                allocator.FailAt(round, mode);
            });
            EXPECT_TRUE(armed);
            allocator.FailNone();
            EXPECT_EQ(GetObjectCount(), before) << "objects left with allocation " << round << " failing";
        },
        mode);
}

}  // namespace attrclient::testing
