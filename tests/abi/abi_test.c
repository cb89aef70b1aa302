/*
 * A C caller of the shipped library: loads it by path at run time, takes the
 * exports by name (and on Windows by ordinal), and calls the objects through
 * their raw operation tables by slot number, reading reference counts and host
 * fields at their places in the objects. It sees the library exactly as an
 * application built with another compiler would.
 *
 *   abi_test PATH-OF-LIBRARY
 *
 * Prints one line per check; exits 0 only when every check passed.
 */
#if !defined(_WIN32) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* dladdr */
#endif
#include "abi_common.h"

/* Slot types of the tables beyond the shared ones, as a caller without the
 * library's headers would declare them. */
typedef ResultCode(ATTR_CALL* CreateInstanceWithHostSlot)(void* self, const ObjectIdentifier* id, void** out,
                                                          void* host);
typedef ResultCode(ATTR_CALL* InitSlot)(void* self, void* host, void* context1, void* context2);

/* Slots count from 0, and QueryInterface, AddRef and Release fill 0 to 2, so a factory's own
   operations start at 3. The numbers are written out by hand because they are the contract under
   test: a reordered table in the library has to fail here. */
enum {
    kSlotCreateInstance = 3,
    kSlotCreateInstanceWithHost = 4,
    kClientSlotGetHost = 6,
    kClientSlotSetHost = 7,
    kClientSlotInit = 8,
};

/* Factory, base first: [base table][refCount][IClientFactory table][host];
 * callers hold the address of the third field. */
static const ptrdiff_t kFactoryRefCount = -8;
/* Both offsets start from the pointer a caller holds. With 8-byte pointers the interface table
   fills bytes 0 to 7, so the host follows at 8, the count sits at -8 and the base table at -16. */
static const ptrdiff_t kFactoryHost = 8;
/* Client, interface first: read with RefCountOf and HostFieldOf. */

/* ---- the exports beyond their names ------------------------------------------ */

static void* moduleBase; /* what the library passes to its hosts as its module handle */

#if defined(_WIN32)
/* The exports by ordinal: 1 and 2 are the ones found by name, and there is no 3. */
static void FindModuleAndCheckOrdinals(void) {
    /* On Windows a module handle is the module's load address, so the handle from loading can be
       compared directly with what hosts receive. */
    moduleBase = (void*)library;
    /* MAKEINTRESOURCEA packs a small number into a string pointer, the form in which Windows takes
       an ordinal in place of a name. Equal addresses prove that the ordinal and the name lead to
       the same function. */
    CHECK(FindExport(MAKEINTRESOURCEA(1)) == (AnySlot)getFactory, "ordinal 1 is GetFactory");
    CHECK(FindExport(MAKEINTRESOURCEA(2)) == (AnySlot)getObjectCount, "ordinal 2 is GetObjectCount");
    CHECK(FindExport(MAKEINTRESOURCEA(3)) == NULL, "no ordinal 3");
}
#else
/* ELF has no ordinals: only the module's base, where the exports live. */
static void FindModuleAndCheckOrdinals(void) {
    void* address;
    /* ISO C defines no cast from a function pointer to an object pointer, so the bytes of the
       pointer are copied instead. */
    memcpy(&address, &getFactory, sizeof address);
    Dl_info info;
    /* dladdr returns 0 on failure. moduleBase then stays null, and the module handle check in
       CheckClientHostSlots fails because it also demands a non-null base. */
    if (dladdr(address, &info) != 0) moduleBase = info.dli_fbase;
}
#endif

/* ---- a host written in C: eleven slots, counting what the library calls ---- */

typedef struct TestHost {
    /* Must stay the first field: the library gets the address of the TestHost and reads the table
       pointer at offset 0, and the callbacks cast that same address back. */
    const AnySlot* lpVtbl;
    int64_t refs;
    /* Calls are counted apart from refs, so an AddRef undone by a Release still shows although
       refs ends where it began. */
    int addRefCalls;
    int releaseCalls;
    int initCalls;
    int finalReleaseCalls;
    ResultCode initResult;
    void* lastModule;
    void* lastContext1;
    void* lastContext2;
    /* Sampled inside the callback, since a reading taken after Release returns could not tell
       whether the count fell before or after the host was told. */
    int32_t countSeenAtFinalRelease;
} TestHost;

static int64_t ATTR_CALL HostAddRef(void* self) {
    TestHost* host = (TestHost*)self;
    ++host->addRefCalls;
    return ++host->refs;
}
/* Frees nothing at zero: each TestHost is a local variable of a check, so only its counters
   matter. */
static int64_t ATTR_CALL HostRelease(void* self) {
    TestHost* host = (TestHost*)self;
    ++host->releaseCalls;
    return --host->refs;
}
/* Positions 3 to 8: the library must never call them. */
static int unexpectedHostCalls = 0;
/* One function fills all the reserved positions and ignores whatever arguments follow self. Its
   counter is global because a call here is wrong whichever host it reaches; CheckClient tests it. */
static ResultCode ATTR_CALL HostReserved(void* self) {
    (void)self;
    ++unexpectedHostCalls;
    return ATTR_E_NOT_IMPLEMENTED;
}
/* Calls back into the library while the object's final Release is still running, so the count it
   stores is the one a real host would see at that moment. */
static ResultCode ATTR_CALL HostOnObjectFinalRelease(void* self, void* module) {
    TestHost* host = (TestHost*)self;
    ++host->finalReleaseCalls;
    host->lastModule = module;
    host->countSeenAtFinalRelease = getObjectCount();
    return 0;
}
/* Takes no reference itself. Any rise in refs around Init therefore comes from the library calling
   HostAddRef. */
static ResultCode ATTR_CALL HostOnObjectInit(void* self, void* module, void* context1, void* context2) {
    TestHost* host = (TestHost*)self;
    ++host->initCalls;
    host->lastModule = module;
    host->lastContext1 = context1;
    host->lastContext2 = context2;
    return host->initResult;
}

/* The order is the contract: three shared operations at 0 to 2, six reserved ones at 3 to 8, final
   release at 9 and init at 10. Moving an entry makes the library call the wrong function. */
static const AnySlot kHostTable[11] = {
    (AnySlot)HostQueryInterface, (AnySlot)HostAddRef,   (AnySlot)HostRelease,
    (AnySlot)HostReserved,       (AnySlot)HostReserved, (AnySlot)HostReserved,
    (AnySlot)HostReserved,       (AnySlot)HostReserved, (AnySlot)HostReserved,
    (AnySlot)HostOnObjectFinalRelease, (AnySlot)HostOnObjectInit,
};

/* ownRefs stands for the test's own share. With 1, a client that holds the host brings refs to 2,
   and letting go brings it back to 1, never to 0. */
static void InitHost(TestHost* host, int64_t ownRefs, ResultCode initResult) {
    memset(host, 0, sizeof *host);
    host->lpVtbl = kHostTable;
    host->refs = ownRefs;
    host->initResult = initResult;
}

/* ---- the checks ------------------------------------------------------------ */

static void CheckGetFactoryRefusals(void) {
    const int32_t before = getObjectCount();
    /* A recognizable non-null value that is never dereferenced. It separates a variable left alone
       from one set to null, which matters because a refused GetFactory leaves it alone while a
       refused QueryInterface stores null. */
    void* sentinel = (void*)(uintptr_t)0x1234;
    IClientFactory* out = (IClientFactory*)sentinel;

    CHECK(getFactory(&ClassIdClientFactory, NULL) == ATTR_E_COMPONENT_POINTER, "GetFactory with a null out");
    CHECK(getFactory(&IdClientFactory, &out) == ATTR_E_COMPONENT_POINTER,
          "GetFactory with an interface identifier instead of the class identifier");
    CHECK(getFactory(NULL, &out) == ATTR_E_COMPONENT_POINTER, "GetFactory with a null class identifier");
    CHECK(out == (IClientFactory*)sentinel, "refused GetFactory leaves the variable unwritten");
    CHECK(getObjectCount() == before, "refused GetFactory creates nothing");
}

/* Returns the factory with one reference, or null. */
static void* CheckFactory(int32_t baseline) {
    IClientFactory* factory = NULL;
    CHECK(getFactory(&ClassIdClientFactory, &factory) == ATTR_S_COMPONENT_OK, "GetFactory succeeds");
    if (factory == NULL) return NULL;
    CHECK(getObjectCount() == baseline + 1, "GetObjectCount rose by one (%d)", (int)getObjectCount());
    CHECK(ReadInt64(factory, kFactoryRefCount) == 1, "factory refCount 8 bytes before the interface is 1");
    CHECK(ReadPointer(factory, kFactoryHost) == NULL, "factory host field is null");
    CHECK(ReadPointer(factory, -16) != NULL, "factory base part starts with its table");

    /* The count is followed step by step from here: 1 after GetFactory, 2 after AddRef, 3 after
       QueryInterface, then 2 and 1 after the two releases. Adding or dropping a call shifts every
       number after it. */
    CHECK(CallAddRef(factory) == 2, "factory AddRef (slot 1) returns 2");
    CHECK(ReadInt64(factory, kFactoryRefCount) == 2, "factory refCount in place is 2");

    void* alt = NULL;
    CHECK(CallQueryInterface(factory, &IdClientFactoryAlt, &alt) == ATTR_S_COMPONENT_OK,
          "QueryInterface (slot 0) with IdClientFactoryAlt");
    CHECK(alt == factory, "IdClientFactoryAlt gives the same pointer");
    CHECK(ReadInt64(factory, kFactoryRefCount) == 3, "QueryInterface added one reference");

    /* Starts non-null so that the null expected afterwards must have been written by the call. */
    void* none = (void*)(uintptr_t)0x1234;
    CHECK(CallQueryInterface(factory, &ClassIdClientFactory, &none) == ATTR_E_NO_INTERFACE,
          "QueryInterface with the class identifier is refused");
    CHECK(none == NULL, "refused QueryInterface stores null");
    CHECK(CallQueryInterface(factory, &IdComponent, NULL) == ATTR_E_COMPONENT_POINTER,
          "QueryInterface with a null out");
    CHECK(ReadInt64(factory, kFactoryRefCount) == 3, "refused QueryInterface calls change no count");

    /* These undo the AddRef and the QueryInterface. The alternative identifier gave the same
       pointer, so its reference is dropped through factory too. The reference from GetFactory
       passes to the caller, and main releases it. */
    CHECK(CallRelease(factory) == 2, "factory Release (slot 2) returns 2");
    CHECK(CallRelease(factory) == 1, "factory Release returns 1");
    return factory;
}

/* Expects a client without a host and must leave it that way: both hosts live on this stack frame,
   so a client still holding one after the return would point at dead memory. The closing Init with
   null does the detaching. */
static void CheckClientHostSlots(void* client) {
    GetHostSlot getHost = (GetHostSlot)Slot(client, kClientSlotGetHost);
    SetHostSlot setHost = (SetHostSlot)Slot(client, kClientSlotSetHost);
    InitSlot init = (InitSlot)Slot(client, kClientSlotInit);
    TestHost first, second;
    InitHost(&first, 1, ATTR_S_OK);
    InitHost(&second, 1, ATTR_E_FAIL);

    CHECK(getHost(client) == NULL, "GetHost (slot 6) of a new client is null");

    setHost(client, &first);
    CHECK(getHost(client) == &first, "SetHost (slot 7) then GetHost gives the host");
    CHECK(HostFieldOf(client) == &first, "client host field at offset 24 holds the host");
    CHECK(first.addRefCalls == 1 && first.refs == 2, "SetHost took one reference");
    /* Setting the host already held must not even do a balanced AddRef and Release: addRefCalls
       stays 1 and releaseCalls stays 0. */
    setHost(client, &first);
    CHECK(first.addRefCalls == 1 && first.releaseCalls == 0, "SetHost with the same host changes no count");

    /* Only the addresses matter. Two separate variables give two distinct pointers, so swapped
       contexts would be noticed. */
    int context1 = 0, context2 = 0;
    CHECK(init(client, &second, &context1, &context2) == ATTR_E_FAIL,
          "Init (slot 8) returns the host's failing OnObjectInit result");
    CHECK(second.initCalls == 1 && second.lastContext1 == &context1 && second.lastContext2 == &context2,
          "OnObjectInit (position 10) got both contexts unchanged");
    CHECK(second.lastModule == moduleBase && moduleBase != NULL, "OnObjectInit got the module handle");
    /* addRefCalls of 0 is stricter than an unchanged refs: the library has to ask OnObjectInit
       before it takes any reference, not take one and give it back. */
    CHECK(getHost(client) == &first && second.addRefCalls == 0, "failed Init keeps the previous host");

    /* Only the answer changes and the counters run on. refs is still 1 after the refused attempt,
       so 2 after the next Init means exactly one new reference. */
    second.initResult = ATTR_S_OK;
    CHECK(init(client, &second, NULL, NULL) == ATTR_S_COMPONENT_OK, "Init with an accepting host");
    CHECK(getHost(client) == &second && second.refs == 2, "Init attached the new host with one reference");
    CHECK(first.releaseCalls == 1 && first.refs == 1, "Init released the previous host");

    /* Already 2 here, from the refused and the accepted Init, so the check below compares with
       this value instead of a fixed number. */
    const int initCallsBefore = second.initCalls;
    CHECK(init(client, NULL, NULL, NULL) == ATTR_S_COMPONENT_OK, "Init with a null host");
    CHECK(getHost(client) == NULL && second.refs == 1, "Init with null dropped the host");
    CHECK(second.initCalls == initCallsBefore, "Init with null told no host");
    CHECK(first.initCalls == 0 && first.finalReleaseCalls == 0, "detached host was never told of init or release");
}

/* Needs the factory to be the only live object above baseline, so CheckClient must have released
   its client before this runs. */
static void CheckClientFinalRelease(void* factory, int32_t baseline) {
    TestHost host;
    InitHost(&host, 1, ATTR_S_OK);
    void* client = NULL;
    CreateInstanceWithHostSlot createWithHost =
        (CreateInstanceWithHostSlot)Slot(factory, kSlotCreateInstanceWithHost);
    CHECK(createWithHost(factory, &IdAttrClientAlt, &client, &host) == ATTR_S_COMPONENT_OK,
          "CreateInstanceWithHost (slot 4) with IdAttrClientAlt");
    if (client == NULL) return;
    CHECK(((GetHostSlot)Slot(client, kClientSlotGetHost))(client) == &host, "client made with a host holds it");
    CHECK(host.refs == 2, "the client holds one reference to its host");
    /* Taken while factory and client both live, baseline + 2. The host must then see one less
       during the final Release, which shows that the client leaves the count before the host is
       told. */
    const int32_t alive = getObjectCount();
    CHECK(alive == baseline + 2, "factory and client alive (%d)", (int)alive);

    CHECK(CallRelease(client) == 0, "final Release of the client returns 0");
    CHECK(host.finalReleaseCalls == 1, "OnObjectFinalRelease (position 9) called once");
    CHECK(host.countSeenAtFinalRelease == alive - 1, "host saw GetObjectCount without the client (%d)",
          (int)host.countSeenAtFinalRelease);
    CHECK(host.lastModule == moduleBase, "OnObjectFinalRelease got the module handle");
    /* refs back at 1 means nothing leaked. Comparing the two call counters also allows for
       temporary references, as long as each one was returned. */
    CHECK(host.refs == 1 && host.addRefCalls == host.releaseCalls, "host count back where it was");
    CHECK(getObjectCount() == baseline + 1, "client gone from GetObjectCount");
}

static void CheckClient(void* factory, int32_t baseline) {
    void* client = NULL;
    CreateInstanceSlot create = (CreateInstanceSlot)Slot(factory, kSlotCreateInstance);
    CHECK(create(factory, &IdAttrClient, &client) == ATTR_S_COMPONENT_OK, "CreateInstance (slot 3) with IdAttrClient");
    if (client == NULL) return;
    CHECK(getObjectCount() == baseline + 2, "GetObjectCount counts the client (%d)", (int)getObjectCount());
    /* The client's layout from the held pointer is interface table at 0, base table at 8, count at
       16 and host at 24. Unlike the factory's, its count lies after the pointer. */
    CHECK(RefCountOf(client) == 1, "client refCount at offset 16 is 1");
    CHECK(ReadPointer(client, 8) != NULL, "client base part table at offset 8");

    void* alt = NULL;
    CHECK(CallQueryInterface(client, &IdAttrClientAlt, &alt) == ATTR_S_COMPONENT_OK && alt == client,
          "client QueryInterface with IdAttrClientAlt gives the same pointer");
    void* impl = (void*)(uintptr_t)0x1234;
    CHECK(CallQueryInterface(client, &IdAttrImpl, &impl) == ATTR_E_NO_INTERFACE && impl == NULL,
          "client does not answer IdAttrImpl");
    /* The step from 1 to 3 includes the reference that QueryInterface added through alt, which is
       the same pointer as client. */
    CHECK(CallAddRef(client) == 3, "client AddRef returns 3");
    CHECK(RefCountOf(client) == 3, "client refCount in place is 3");
    /* && runs left to right, so the first Release must return 2 and the second 1. One reference is
       left for the final Release below. */
    CHECK(CallRelease(client) == 2 && CallRelease(client) == 1, "client Release returns 2 then 1");

    void* refused = (void*)(uintptr_t)0x1234;
    CHECK(create(factory, &IdClientFactory, &refused) == ATTR_E_NO_INTERFACE && refused == NULL,
          "CreateInstance with an identifier the client does not answer");
    /* Still baseline + 2, the factory and the first client: a failed CreateInstance may not leave
       a half-delivered object alive. */
    CHECK(getObjectCount() == baseline + 2, "the refused client was destroyed");

    CheckClientHostSlots(client);
    CHECK(CallRelease(client) == 0, "client final Release returns 0");
    CHECK(getObjectCount() == baseline + 1, "GetObjectCount after the client's release (%d)",
          (int)getObjectCount());
    CHECK(unexpectedHostCalls == 0, "host positions 3 to 8 never called");
}

int main(int argc, char** argv) {
    const int start = StartProgram(argc, argv);
    if (start != 0) return start;
    /* Has to come after the exports are found, since it compares or looks up their addresses, and
       before the client checks, which compare module handles with moduleBase. */
    FindModuleAndCheckOrdinals();

    /* Later checks are relative to this value, so a library that starts at another count fails the
       next line only and does not upset the rest. */
    const int32_t baseline = getObjectCount();
    CHECK(baseline == 0, "GetObjectCount of a freshly loaded library is 0");
    CheckGetFactoryRefusals();
    void* factory = CheckFactory(baseline);
    if (factory != NULL) {
        CheckClient(factory, baseline);
        CheckClientFinalRelease(factory, baseline);
        CHECK(CallRelease(factory) == 0, "factory final Release returns 0");
        CHECK(getObjectCount() == baseline, "GetObjectCount back to %d", (int)baseline);
    }
    /* Comes last because the objects' tables and code lie inside the library; a Release after
       unloading would jump into unmapped memory. */
    UnloadLibrary();

    return FinishProgram();
}
