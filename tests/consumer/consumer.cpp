// The smallest C++ program on an installed attrclient, through attrclient.hpp:
// a client made by create_client, interfaces asked for with ref::query, result
// codes named by describe, text converted both ways; nothing that needs the
// attribute device. Exits 0 when every step gave what it should.
#include <attrclient/attrclient.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

void UseClient() {
    attrclient::ref<IAttrClient> client;
    Check(attrclient::create_client(client) == ATTR_S_COMPONENT_OK && client, "create_client");
    if (!client) return;

    attrclient::ref<IComponent> root = client.query<IComponent>();
    Check(root && root.get() == static_cast<IComponent*>(client.get()), "query IComponent gives the same object");
    attrclient::ref<IAttrFile> notAFile;
    Check(client.query(notAFile) == ATTR_E_NO_INTERFACE && !notAFile, "query IAttrFile of a client fails");

    attrclient::ref<IAttrCatalog> catalog;
    const attrclient::text clientName = attrclient::to_utf16("consumer");
    Check(client->OpenCatalog(clientName.c_str(), catalog.put()) == ATTR_S_OK, "OpenCatalog");
    attrclient::ref<IAttrDefinition> definition;
    if (catalog) Check(catalog->CreateDefinition(definition.put()) == ATTR_S_OK, "CreateDefinition");
    if (!definition) return;
    const std::string description = "Farbe \xC3\xBC \xF0\x9F\x8E\xA8";  // beyond ASCII and the BMP
    Check(definition->SetDescription(attrclient::to_utf16(description).c_str()) == ATTR_S_OK, "SetDescription");
    attrclient::ref<IAttrString> back;
    Check(definition->GetDescription(back.put()) == ATTR_S_OK && attrclient::to_utf8(back) == description,
          "GetDescription gives the text back");
}

}  // namespace

int main() {
    std::printf("attrclient package %s\n", ATTR_PACKAGE_VERSION);
    UseClient();
    Check(attrclient::describe(ATTR_E_NO_DEVICE).name == "ATTR_E_NO_DEVICE", "describe names ATTR_E_NO_DEVICE");
    Check(GetObjectCount() == 0, "GetObjectCount is 0 at the end");
    return failures == 0 ? 0 : 1;
}
