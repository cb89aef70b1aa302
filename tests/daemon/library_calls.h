// One library call each, on a descriptor the caller opened however it wants
// (O_PATH, read-only, ...), through whatever device the environment names.
#pragma once

#include "e2e_session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace daemon_test {

inline constexpr char kClient[] = "daemontest";

// The file open at `fd`, announced under kClient by a client of its own.
// Released as locals of the call were: the file, then the client.
struct ClientFile {
    attrclient::ref<IAttrClient> client;
    attrclient::ref<IAttrFile> file;

    ResultCode Open(int fd, const std::string& name = kClient) {
        ResultCode r = attrclient::create_client(client);
        if (r < 0) return r;
        const attrclient::text clientName = attrclient::to_utf16(name);
        return client->OpenFile(clientName.c_str(), reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd)),
                                file.put());
    }
};

// A stored definition, read under kClient through the catalog of a client of its own.
struct ClientDefinition {
    attrclient::ref<IAttrClient> client;
    attrclient::ref<IAttrCatalog> catalog;
    attrclient::ref<IAttrDefinition> definition;

    ResultCode Open(const std::string& name) {
        ResultCode r = attrclient::create_client(client);
        if (r < 0) return r;
        if ((r = client->OpenCatalog(attrclient::to_utf16(kClient).c_str(), catalog.put())) < 0) return r;
        return catalog->OpenDefinition(attrclient::to_utf16(name).c_str(), definition.put());
    }
};

// The text value `name` of the file open at `fd`: S_OK with *text, or the failure.
inline ResultCode QueryText(int fd, const std::string& name, std::optional<std::string>* text,
                            const std::string& client = kClient) {
    ClientFile opened;
    ResultCode r = opened.Open(fd, client);
    if (r < 0) return r;
    const attrclient::text key = attrclient::to_utf16(name);
    const attr_char16* names[] = {key.c_str()};
    attrclient::ref<IAttrValueSet> values;
    if ((r = opened.file->Query(1, names, 0, values.put())) < 0) return r;
    *text = e2e::ReadText(values.get(), name);
    return r;
}

inline ResultCode UpdateText(int fd, const std::string& name, const std::string& text,
                             const std::string& client = kClient, std::uint32_t flags = 0) {
    ClientFile opened;
    ResultCode r = opened.Open(fd, client);
    if (r < 0) return r;
    attrclient::ref<IAttrValueSet> values;
    if ((r = opened.file->Query(0, nullptr, 0, values.put())) < 0) return r;
    if ((r = e2e::SetText(values.get(), name, text)) < 0) return r;
    return opened.file->Update(values.get(), flags);
}

inline ResultCode RemoveValue(int fd, const std::string& name, const std::string& client = kClient) {
    return UpdateText(fd, name, "", client, e2e::kUpdateRemoveValues);
}

// Changes the owner text and flags of a stored definition.
inline ResultCode ChangeDefinition(const std::string& name, const std::string& owner, std::uint32_t flags) {
    ClientDefinition opened;
    ResultCode r = opened.Open(name);
    if (r < 0) return r;
    if ((r = opened.definition->SetOwner(attrclient::to_utf16(owner).c_str())) < 0) return r;
    if ((r = opened.definition->SetFlags(flags)) < 0) return r;
    return opened.definition->Commit();
}

// The owner text of a stored definition, or nothing.
inline std::optional<std::string> DefinitionOwner(const std::string& name) {
    ClientDefinition opened;
    if (opened.Open(name) < 0) return std::nullopt;
    attrclient::ref<IAttrString> owner;
    if (opened.definition->GetOwner(owner.put()) < 0) return std::nullopt;
    return attrclient::to_utf8(owner);
}

}  // namespace daemon_test
