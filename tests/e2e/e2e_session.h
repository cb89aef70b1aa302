// What the end-to-end tests and their peer program do with the library: the
// public interfaces only, on real files, through whatever device the
// environment names.
#pragma once

#include <attrclient/attrclient.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using attrclient::ref;

// The flags the reference driver gives a meaning (its documentation names them).
inline constexpr std::uint32_t kQueryAllValues = 0x1;
// The same bit as kQueryAllValues: what it means depends on whether it is passed to Query or to
// Update.
inline constexpr std::uint32_t kUpdateRemoveValues = 0x1;

// One file opened by path and announced to the driver under a client name.
class FileSession {
public:
    FileSession() = default;
    ~FileSession() { Close(); }
    // A copy would hold the same descriptor number, and the second destructor would close it
    // again.
    FileSession(const FileSession&) = delete;
    FileSession& operator=(const FileSession&) = delete;

    // What an earlier Open left is released first. A missing file is created, readable and
    // writable by its owner. When a later step fails, the descriptor and the client stay held
    // until Close or the destructor.
    ResultCode Open(const std::string& path, const std::string& clientName) {
        Close();
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return ATTR_E_FAIL;
        ResultCode r = attrclient::create_client(client_);
        if (r < 0) return r;
        const attrclient::text name = attrclient::to_utf16(clientName);
        return client_->OpenFile(name.c_str(), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd_)),
                                 file_.put());
    }
    // Releases in the reverse order of Open, the file object while its descriptor is still open.
    // Setting fd_ to -1 makes a second call harmless, which the destructor relies on after an
    // explicit Close.
    void Close() {
        file_.reset();
        client_.reset();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Needs a successful Open first, which sets file_. An empty list of names asks for no values,
    // which is how callers get a set to fill for Update.
    ResultCode Query(const std::vector<std::string>& names, ref<IAttrValueSet>& out, std::uint32_t flags = 0) {
        std::vector<attrclient::text> units;
        std::vector<const attr_char16*> pointers;
        for (const std::string& name : names) units.push_back(attrclient::to_utf16(name));
        // The pointers are taken in a second pass, once units has stopped growing: growth moves
        // the strings, and a pointer taken earlier could dangle.
        for (const attrclient::text& unit : units) pointers.push_back(unit.c_str());
        out.reset();
        return file_->Query(static_cast<std::uint32_t>(pointers.size()), pointers.data(), flags, out.put());
    }
    ResultCode Update(IAttrValueSet* values, std::uint32_t flags = 0) { return file_->Update(values, flags); }

    IAttrClient* client() { return client_.get(); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    ref<IAttrClient> client_;
    ref<IAttrFile> file_;
};

inline std::optional<std::string> ReadText(IAttrValueSet* values, const std::string& name) {
    ref<IAttrString> text;
    if (values->GetString(attrclient::to_utf16(name).c_str(), text.put()) < 0) return std::nullopt;
    return attrclient::to_utf8(text);
}

inline std::optional<std::vector<unsigned char>> ReadBinary(IAttrValueSet* values, const std::string& name) {
    const attrclient::text key = attrclient::to_utf16(name);
    std::uint32_t size = 0;
    // A null buffer of size 0 asks for the size: "more data" with the size, or 0 when empty.
    const ResultCode asked = values->GetBinary(key.c_str(), nullptr, &size);
    if (asked < 0 && asked != ATTR_E_MORE_DATA) return std::nullopt;
    std::vector<unsigned char> bytes(size);
    // On the second call size goes in as the room in the buffer. A stored value of no bytes skips
    // this call and returns an empty vector, unlike a missing one, which returned nothing above.
    if (size != 0 && values->GetBinary(key.c_str(), bytes.data(), &size) < 0) return std::nullopt;
    return bytes;
}

inline std::optional<std::uint64_t> ReadQword(IAttrValueSet* values, const std::string& name) {
    std::uint64_t value = 0;
    if (values->GetQword(attrclient::to_utf16(name).c_str(), &value) < 0) return std::nullopt;
    return value;
}

inline ResultCode SetText(IAttrValueSet* values, const std::string& name, const std::string& text) {
    return values->SetString(attrclient::to_utf16(name).c_str(), attrclient::to_utf16(text).c_str());
}

// Stores a definition under a client name, as a new one.
inline ResultCode Define(const std::string& clientName, const std::string& name, const std::string& owner,
                         const std::string& description, std::int32_t type = 1) {
    ref<IAttrClient> client;
    ResultCode r = attrclient::create_client(client);
    if (r < 0) return r;
    ref<IAttrCatalog> catalog;
    if ((r = client->OpenCatalog(attrclient::to_utf16(clientName).c_str(), catalog.put())) < 0) return r;
    ref<IAttrDefinition> definition;
    if ((r = catalog->CreateDefinition(definition.put())) < 0) return r;
    if ((r = definition->SetName(attrclient::to_utf16(name).c_str())) < 0) return r;
    if ((r = definition->SetType(type)) < 0) return r;
    if ((r = definition->SetOwner(attrclient::to_utf16(owner).c_str())) < 0) return r;
    if ((r = definition->SetDescription(attrclient::to_utf16(description).c_str())) < 0) return r;
    return definition->Commit();
}

// The names of a client name's definitions, in the driver's order.
inline ResultCode ListDefinitions(const std::string& clientName, std::vector<std::string>& names) {
    names.clear();
    ref<IAttrClient> client;
    ResultCode r = attrclient::create_client(client);
    if (r < 0) return r;
    ref<IAttrCatalog> catalog;
    if ((r = client->OpenCatalog(attrclient::to_utf16(clientName).c_str(), catalog.put())) < 0) return r;
    // Null before the first round, which asks for the first definition. With three stored,
    // NextDefinition is called four times, and the fourth answer, no more items, is turned into
    // success.
    ref<IAttrDefinition> current;
    for (;;) {
        ref<IAttrDefinition> next;
        r = catalog->NextDefinition(current.get(), next.put());
        if (r == ATTR_E_NO_MORE_ITEMS) return ATTR_S_OK;
        // A failure partway leaves the names read so far in the list.
        if (r < 0) return r;
        ref<IAttrString> name;
        if ((r = next->GetName(name.put())) < 0) return r;
        names.push_back(attrclient::to_utf8(name));
        current = next;
    }
}

}  // namespace e2e
