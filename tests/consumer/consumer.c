/* The smallest C program on an installed attrclient: a client, a catalog and
 * a new definition, none of which needs the attribute device; then all is
 * released. Exits 0 when every step gave what it should. C99 and later: the
 * texts are arrays of units, since u"" literals (ATTR_TEXT) are C11. */
#include <attrclient/attrclient.h>

#include <stdio.h>

static const attr_char16 kConsumer[] = {'c', 'o', 'n', 's', 'u', 'm', 'e', 'r', 0};
static const attr_char16 kColour[] = {'C', 'o', 'l', 'o', 'u', 'r', 0};
static const attr_char16 kReserved[] = {'$', 'R', 'e', 's', 'e', 'r', 'v', 'e', 'd', 0};

static int Check(int ok, const char* what) {
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    IClientFactory* factory = NULL;
    IAttrClient* client = NULL;
    IAttrCatalog* catalog = NULL;
    IAttrDefinition* definition = NULL;
    IAttrString* name = NULL;

    failures += Check(GetFactory(&ClassIdClientFactory, &factory) == ATTR_S_COMPONENT_OK, "GetFactory");
    if (factory == NULL) return 1;
    failures += Check(factory->lpVtbl->CreateInstance(factory, &IdAttrClient, (void**)&client) == ATTR_S_COMPONENT_OK,
                      "CreateInstance");
    factory->lpVtbl->Release(factory);
    if (client == NULL) return 1;

    failures += Check(client->lpVtbl->OpenCatalog(client, kConsumer, &catalog) == ATTR_S_OK, "OpenCatalog");
    if (catalog != NULL) {
        failures += Check(catalog->lpVtbl->CreateDefinition(catalog, &definition) == ATTR_S_OK, "CreateDefinition");
        catalog->lpVtbl->Release(catalog);
    }
    if (definition != NULL) {
        failures += Check(definition->lpVtbl->SetName(definition, kColour) == ATTR_S_OK, "SetName");
        failures += Check(definition->lpVtbl->SetName(definition, kReserved) == ATTR_E_INVALID_ARG,
                          "SetName refuses a reserved name");
        failures += Check(definition->lpVtbl->GetName(definition, &name) == ATTR_S_OK && name != NULL &&
                              name->lpVtbl->GetLength(name) == 6 && name->lpVtbl->GetBuffer(name)[0] == 'C',
                          "GetName");
        if (name != NULL) name->lpVtbl->Release(name);
        definition->lpVtbl->Release(definition);
    }
    client->lpVtbl->Release(client);
    failures += Check(GetObjectCount() == 0, "GetObjectCount is 0 at the end");
    return failures == 0 ? 0 : 1;
}
