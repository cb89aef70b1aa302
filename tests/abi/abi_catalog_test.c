/*
 * A C caller of the shipped library working on attribute definitions through
 * the raw operation tables only: makes a client with the factory, opens a
 * catalog, creates a definition, sets and reads its properties by slot, reads
 * the name's string object, reaches each interface's host slots right after its
 * own operations, and checks what the catalog and the definition report when
 * there is no driver.
 *
 *   abi_catalog_test PATH-OF-LIBRARY
 *
 * On POSIX the test expects to run with ATTRCLIENT_DEVICE=none (no device at
 * all). On Windows it looks for the device itself and expects the missing-driver
 * code only when the device can't be opened.
 * Prints one line per check; exits 0 only when every check passed.
 */
#include "abi_common.h"

/* Slot types of these tables, as a caller without the library's declarations writes them. */
typedef ResultCode(ATTR_CALL* OpenCatalogSlot)(void* self, const attr_char16* name, void** out);
typedef ResultCode(ATTR_CALL* CreateDefinitionSlot)(void* self, void** out);
typedef ResultCode(ATTR_CALL* OpenDefinitionSlot)(void* self, const attr_char16* name, void** out);
typedef ResultCode(ATTR_CALL* DefinitionArgSlot)(void* self, void* definition);
/* The enumeration keeps its place through previous: the caller passes the last definition it got,
   or null when it has none yet, as this test does. */
typedef ResultCode(ATTR_CALL* NextDefinitionSlot)(void* self, void* previous, void** out);
typedef ResultCode(ATTR_CALL* GetTypeSlot)(void* self, int32_t* out);
typedef ResultCode(ATTR_CALL* SetTypeSlot)(void* self, int32_t type);
typedef ResultCode(ATTR_CALL* GetFlagsSlot)(void* self, uint32_t* out);
typedef ResultCode(ATTR_CALL* SetFlagsSlot)(void* self, uint32_t flags);
/* What comes back through out is a string object carrying a reference, not a bare text; StringIs
   reads it and gives that reference back. */
typedef ResultCode(ATTR_CALL* GetTextSlot)(void* self, void** out);
typedef ResultCode(ATTR_CALL* SetTextSlot)(void* self, const attr_char16* text);
typedef ResultCode(ATTR_CALL* GetProviderSlot)(void* self, void** out, uint32_t* flag);
typedef ResultCode(ATTR_CALL* SetProviderSlot)(void* self, const attr_char16* text, uint32_t flag);
typedef ResultCode(ATTR_CALL* CommitSlot)(void* self);
typedef int64_t(ATTR_CALL* LengthSlot)(void* self);

/* Slots count from 0 and the first three belong to the operations every table shares, so an
   interface's own operations begin at 3. Each GetHost value is one past the last own operation,
   and SetHost is taken as the slot after it: for a definition Commit is 15, GetHost 16 and SetHost
   17. A wrong number here calls another function through the wrong type. */
enum {
    kClientSlotOpenCatalog = 5,
    kCatalogSlotCreateDefinition = 3,
    kCatalogSlotOpenDefinition = 4,
    kCatalogSlotOpenDefinitionWithAccessCheck = 5,
    kCatalogSlotReservedDefinitionOperation = 6,
    kCatalogSlotNextDefinition = 7,
    kCatalogSlotGetHost = 8,
    kDefinitionSlotGetType = 3,
    kDefinitionSlotSetType = 4,
    kDefinitionSlotGetFlags = 5,
    kDefinitionSlotSetFlags = 6,
    kDefinitionSlotGetName = 7,
    kDefinitionSlotSetName = 8,
    kDefinitionSlotGetDescription = 9,
    kDefinitionSlotSetDescription = 10,
    kDefinitionSlotGetOwner = 11,
    kDefinitionSlotSetOwner = 12,
    kDefinitionSlotGetProvider = 13,
    kDefinitionSlotSetProvider = 14,
    kDefinitionSlotCommit = 15,
    kDefinitionSlotGetHost = 16,
    kStringSlotGetCharSize = 4,
    kStringSlotGetLength = 5,
    kStringSlotGetBuffer = 10,
};

/* The units of a zero-terminated text, compared with a literal of the platform's type. */
static int SameText(const attr_char16* a, const attr_char16* b) {
    /* The loop ends at the first zero in either text, so the last comparison is equal only when
       both end together. With "ab" and "abc" it stops at i = 2 and compares 0 with 'c', which
       gives 0. */
    size_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (a[i] != b[i]) return 0;
    return a[i] == b[i];
}
static size_t TextLength(const attr_char16* text) {
    /* Counts 16-bit units, not bytes, and leaves out the terminator: "width" gives 5. */
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

/* ---- the device ----------------------------------------------------------------- */

#if defined(_WIN32)
/* Whether the attribute device can be opened at all. */
static int DeviceExpected(void) {
    HANDLE h = CreateFileW(L"\\\\.\\QELVAR", 1, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    /* The probe's handle is closed at once, so the test holds nothing open on the device when the
       library comes to open it. */
    CloseHandle(h);
    return 1;
}
#else
static int DeviceExpected(void) {
    const char* setting = getenv("ATTRCLIENT_DEVICE");
    /* A wrong setting is counted as a failed check but doesn't stop the run; the later checks
       still expect the missing-driver code. */
    CHECK(setting != NULL && strcmp(setting, "none") == 0, "the test runs with ATTRCLIENT_DEVICE=none");
    return 0;
}
#endif

/* ---- the checks ------------------------------------------------------------ */

/* The text of a string object read through its raw table; released after. */
static int StringIs(void* string, const attr_char16* expected, const char* what) {
    /* A getter that failed leaves the null its caller put there, so this reports a mismatch
       without calling through a null table. */
    if (string == NULL) return 0;
    const attr_char16* buffer = ((BufferSlot)Slot(string, kStringSlotGetBuffer))(string);
    const int64_t length = ((LengthSlot)Slot(string, kStringSlotGetLength))(string);
    CHECK(((IntSlot)Slot(string, kStringSlotGetCharSize))(string) == 2, "%s string GetCharSize (slot 4) is 2", what);
    /* The comparison must be done before the release below, which is expected to drop the last
       reference and with it the buffer. The length has to match in units as well: for "width" it
       must be 5, so a byte count of 10 fails. */
    const int same = buffer != NULL && SameText(buffer, expected) && length == (int64_t)TextLength(expected);
    CHECK(CallRelease(string) == 0, "%s string released", what);
    return same;
}

/* Expects a new definition with one reference, on a catalog that has no other reference than its
   caller's. It leaves the count at 1 and the definition filled in, with name and owner set, so
   that the caller can commit it and then see its final release return 0. */
static void CheckDefinition(void* catalog, void* definition) {
    CHECK(RefCountOf(definition) == 1, "definition refCount at offset 16 is 1");
    CHECK(RefCountOf(catalog) == 2, "the definition holds one reference to its catalog");

    void* answer = NULL;
    QueryInterfaceSlot query = (QueryInterfaceSlot)Slot(definition, kSlotQueryInterface);
    CHECK(query(definition, &IdAttrDefinition, &answer) == ATTR_S_COMPONENT_OK && answer == definition,
          "definition answers IdAttrDefinition with the same pointer");
    /* A successful query added a reference. The answer is the same pointer, so releasing the
       definition gives it back; otherwise the final release in CheckCatalog would not reach 0. */
    CallRelease(definition);
    CHECK(query(definition, &IdAttrImpl, &answer) == ATTR_S_COMPONENT_OK && answer == definition,
          "definition answers IdAttrImpl with the same pointer");
    CallRelease(definition);
    /* answer still holds the definition from the query before, so finding null here shows that the
       refusal cleared it. */
    CHECK(query(definition, &IdAttrCatalog, &answer) == ATTR_E_NO_INTERFACE && answer == NULL,
          "definition does not answer IdAttrCatalog");

    /* Both start at values the first reads must not give, 0 against an expected 1 and 0xFFFF
       against an expected 0, so a getter that succeeds without writing is caught. */
    int32_t type = 0;
    uint32_t flags = 0xFFFF;
    CHECK(((GetTypeSlot)Slot(definition, kDefinitionSlotGetType))(definition, &type) == ATTR_S_OK && type == 1,
          "GetType (slot 3) of a new definition is 1");
    CHECK(((SetTypeSlot)Slot(definition, kDefinitionSlotSetType))(definition, 3) == ATTR_S_OK,
          "SetType (slot 4) while new");
    CHECK(((GetTypeSlot)Slot(definition, kDefinitionSlotGetType))(definition, &type) == ATTR_S_OK && type == 3,
          "GetType gives the type set");
    CHECK(((GetFlagsSlot)Slot(definition, kDefinitionSlotGetFlags))(definition, &flags) == ATTR_S_OK && flags == 0,
          "GetFlags (slot 5) of a new definition is 0");
    CHECK(((SetFlagsSlot)Slot(definition, kDefinitionSlotSetFlags))(definition, 0x15) == ATTR_S_OK,
          "SetFlags (slot 6) with 0x15");
    CHECK(((SetFlagsSlot)Slot(definition, kDefinitionSlotSetFlags))(definition, 0x20) == ATTR_E_INVALID_ARG,
          "SetFlags with 0x20 is refused");
    /* The refused 0x20 must leave the earlier flags whole: a setter that stored before checking
       would give 0x20 here, and one that merged would give 0x35. */
    CHECK(((GetFlagsSlot)Slot(definition, kDefinitionSlotGetFlags))(definition, &flags) == ATTR_S_OK && flags == 0x15,
          "GetFlags gives 0x15");

    SetTextSlot setName = (SetTextSlot)Slot(definition, kDefinitionSlotSetName);
    GetTextSlot getName = (GetTextSlot)Slot(definition, kDefinitionSlotGetName);
    CHECK(setName(definition, ATTR_TEXT("$Reserved")) == ATTR_E_INVALID_ARG, "SetName (slot 8) refuses a $ name");
    CHECK(setName(definition, ATTR_TEXT("width")) == ATTR_S_OK, "SetName with \"width\"");
    void* string = NULL;
    CHECK(getName(definition, &string) == ATTR_S_OK, "GetName (slot 7)");
    CHECK(StringIs(string, ATTR_TEXT("width"), "name"), "the name's string object holds \"width\"");

    CHECK(((SetTextSlot)Slot(definition, kDefinitionSlotSetDescription))(definition, ATTR_TEXT("Pixels")) == ATTR_S_OK,
          "SetDescription (slot 10)");
    /* Cleared before each getter, because StringIs has already released the previous string and a
       getter that wrote nothing would otherwise leave a dangling pointer to read. */
    string = NULL;
    CHECK(((GetTextSlot)Slot(definition, kDefinitionSlotGetDescription))(definition, &string) == ATTR_S_OK &&
              StringIs(string, ATTR_TEXT("Pixels"), "description"),
          "GetDescription (slot 9) gives the description");
    string = NULL;
    /* Neither 0 nor 1, so the 1 read below must have been written by GetProvider. */
    uint32_t providerFlag = 9;
    CHECK(((SetProviderSlot)Slot(definition, kDefinitionSlotSetProvider))(definition, ATTR_TEXT("a\\b"), 0) ==
              ATTR_E_INVALID_ARG,
          "SetProvider (slot 14) refuses a backslash");
    CHECK(((SetProviderSlot)Slot(definition, kDefinitionSlotSetProvider))(definition, ATTR_TEXT("ruler"), 1) ==
              ATTR_S_OK,
          "SetProvider with flag 1");
    CHECK(((GetProviderSlot)Slot(definition, kDefinitionSlotGetProvider))(definition, &string, &providerFlag) ==
                  ATTR_S_OK &&
              providerFlag == 1 && StringIs(string, ATTR_TEXT("ruler"), "provider"),
          "GetProvider (slot 13) gives the provider and its flag");

    CommitSlot commit = (CommitSlot)Slot(definition, kDefinitionSlotCommit);
    /* Has to run before SetOwner. The name and the type are already set, so the owner is what is
       lacking, and the general failure code, distinct from the no-device code, shows that the
       device was not reached. */
    CHECK(commit(definition) == ATTR_E_FAIL, "Commit (slot 15) without an owner fails before the device");
    CHECK(((SetTextSlot)Slot(definition, kDefinitionSlotSetOwner))(definition, ATTR_TEXT("app")) == ATTR_S_OK,
          "SetOwner (slot 12)");
    string = NULL;
    CHECK(((GetTextSlot)Slot(definition, kDefinitionSlotGetOwner))(definition, &string) == ATTR_S_OK &&
              StringIs(string, ATTR_TEXT("app"), "owner"),
          "GetOwner (slot 11) gives the owner");

    CheckHostSlots(definition, kDefinitionSlotGetHost, "definition");
}

static void CheckCatalog(void* client, int deviceExpected) {
    void* catalog = NULL;
    OpenCatalogSlot openCatalog = (OpenCatalogSlot)Slot(client, kClientSlotOpenCatalog);
    /* Objects made earlier may already be in this count, so the checks below are relative to it:
       one more with the catalog, two more with the definition, and back to this number at the end. */
    const int32_t before = getObjectCount();
    CHECK(openCatalog(client, NULL, &catalog) == ATTR_E_INVALID_ARG && catalog == NULL,
          "OpenCatalog (slot 5) with a null client name");
    CHECK(openCatalog(client, ATTR_TEXT("app"), &catalog) == ATTR_S_OK && catalog != NULL,
          "OpenCatalog succeeds without touching the device");
    if (catalog == NULL) return;
    CHECK(getObjectCount() == before + 1, "GetObjectCount counts the catalog");
    CHECK(RefCountOf(catalog) == 1, "catalog refCount at offset 16 is 1");
    /* One reference is main's and the other the catalog's; it falls back to 1 once the catalog is
       gone. */
    CHECK(RefCountOf(client) == 2, "the catalog holds one reference to its client");

    void* answer = NULL;
    QueryInterfaceSlot query = (QueryInterfaceSlot)Slot(catalog, kSlotQueryInterface);
    CHECK(query(catalog, &IdAttrCatalog, &answer) == ATTR_S_COMPONENT_OK && answer == catalog,
          "catalog answers IdAttrCatalog with the same pointer");
    CallRelease(catalog);
    CHECK(query(catalog, &IdAttrImpl, &answer) == ATTR_S_COMPONENT_OK && answer == catalog,
          "catalog answers IdAttrImpl");
    CallRelease(catalog);

    void* definition = NULL;
    CHECK(((CreateDefinitionSlot)Slot(catalog, kCatalogSlotCreateDefinition))(catalog, &definition) == ATTR_S_OK &&
              definition != NULL,
          "CreateDefinition (slot 3)");
    if (definition != NULL) {
        CHECK(getObjectCount() == before + 2, "GetObjectCount counts the definition");
        CheckDefinition(catalog, definition);
        CHECK(((DefinitionArgSlot)Slot(catalog, kCatalogSlotReservedDefinitionOperation))(catalog, definition) ==
                  ATTR_E_NOT_IMPLEMENTED,
              "ReservedDefinitionOperation (slot 6) answers not implemented");
        /* CheckDefinition has set an owner by now, so this commit gets as far as the device. With
           a device present the result depends on the driver and is not checked. */
        const ResultCode committed = ((CommitSlot)Slot(definition, kDefinitionSlotCommit))(definition);
        if (!deviceExpected)
            CHECK(committed == ATTR_E_NO_DEVICE, "Commit without a driver gives 0x80070287 (0x%08X)",
                  (unsigned)committed);
        CHECK(CallRelease(definition) == 0, "definition final Release returns 0");
        /* Reads the catalog and not the definition, whose last reference has just been given back. */
        CHECK(RefCountOf(catalog) == 1, "the definition let go of its catalog");
    }

    /* A marker that is never followed. Being neither null nor an object, it tells an untouched out
       pointer from a cleared one. The same variable goes through the two refused opens below, so
       the later check fails if any of the three calls wrote to it. */
    void* out = (void*)(uintptr_t)0x5A5A;
    CHECK(((OpenDefinitionSlot)Slot(catalog, kCatalogSlotOpenDefinition))(catalog, NULL, &out) == ATTR_E_INVALID_ARG,
          "OpenDefinition (slot 4) with a null name");
    CHECK(((OpenDefinitionSlot)Slot(catalog, kCatalogSlotOpenDefinitionWithAccessCheck))(catalog, NULL, &out) ==
              ATTR_E_INVALID_ARG,
          "OpenDefinitionWithAccessCheck (slot 5) with a null name");
    const ResultCode next = ((NextDefinitionSlot)Slot(catalog, kCatalogSlotNextDefinition))(catalog, NULL, &out);
    if (!deviceExpected) {
        CHECK(next == ATTR_E_NO_DEVICE, "NextDefinition (slot 7) without a driver gives 0x80070287 (0x%08X)",
              (unsigned)next);
        CHECK(out == (void*)(uintptr_t)0x5A5A, "the failed NextDefinition left its out pointer alone");
    } else {
        /* A catalog with nothing to list is as good an answer as a first definition, since the
           test can't know what the driver holds. Just the success hands over a reference to
           release. */
        CHECK(next == ATTR_S_OK || next == ATTR_E_NO_MORE_ITEMS, "NextDefinition (slot 7) with a driver (0x%08X)",
              (unsigned)next);
        if (next == ATTR_S_OK) CallRelease(out);
    }

    CheckHostSlots(catalog, kCatalogSlotGetHost, "catalog");
    /* The count goes from 1 to 2 and back to 1, which leaves the next release as the final one. */
    CHECK(CallAddRef(catalog) == 2 && CallRelease(catalog) == 1, "catalog AddRef and Release by slot");
    CHECK(CallRelease(catalog) == 0, "catalog final Release returns 0");
    CHECK(RefCountOf(client) == 1, "the catalog let go of its client");
    CHECK(getObjectCount() == before, "GetObjectCount back after the catalog");
}

int main(int argc, char** argv) {
    const int start = StartProgram(argc, argv);
    if (start != 0) return start;
    /* Asked after StartProgram so that its check line comes out unbuffered like the others. */
    const int deviceExpected = DeviceExpected();

    void* factory = NULL;
    /* The factory can come back even when no client does, so each is tested for null and released
       on its own. */
    void* client = MakeClient(&factory);
    if (client != NULL) {
        CheckCatalog(client, deviceExpected);
        CHECK(CallRelease(client) == 0, "client final Release returns 0");
    }
    if (factory != NULL) {
        CHECK(CallRelease(factory) == 0, "factory final Release returns 0");
        /* An absolute 0, unlike the relative counts in CheckCatalog: with client and factory both
           released, no object of the library may be left. */
        CHECK(getObjectCount() == 0, "GetObjectCount back to 0");
    }
    /* Comes after the last release, because the tables and the functions they point to are in the
       library's memory. It is a check itself, so it must also precede FinishProgram, which prints
       the total and turns it into the exit status. */
    UnloadLibrary();

    return FinishProgram();
}
