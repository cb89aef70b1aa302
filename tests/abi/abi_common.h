/*
 * What the C callers of the shipped library share: the check line and its
 * failure count, the slot types every table has, reading fields at their
 * places in an object, loading the library by path and taking its exports by
 * name, and a plain host for the GetHost/SetHost slots.
 *
 * Also the start and end of every program's main.
 *
 * Each program is one translation unit that includes this header once; the
 * state below is that program's own.
 */
#ifndef ATTRCLIENT_TESTS_ABI_COMMON_H
#define ATTRCLIENT_TESTS_ABI_COMMON_H

#include <attrclient/attrclient.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int failures = 0;

/* Prints one line per check and counts the ones that failed. */
#define CHECK(cond, ...)                        \
    do {                                        \
        int ok_ = (cond) ? 1 : 0;               \
        printf("%s ", ok_ ? "ok  " : "FAIL");   \
        printf(__VA_ARGS__);                    \
        printf("  [%s]\n", #cond);              \
        if (!ok_) ++failures;                   \
    } while (0)

/* ---- slots ------------------------------------------------------------------ */

/* An entry of an operation table, before it is cast to its slot type. */
typedef void (*AnySlot)(void);

/* Slot types, as a caller without the library's C++ declarations writes them. */
typedef ResultCode(ATTR_CALL* QueryInterfaceSlot)(void* self, const ObjectIdentifier* id, void** out);
typedef int64_t(ATTR_CALL* CountSlot)(void* self);
typedef ResultCode(ATTR_CALL* CreateInstanceSlot)(void* self, const ObjectIdentifier* id, void** out);
typedef int32_t(ATTR_CALL* IntSlot)(void* self);
typedef const attr_char16*(ATTR_CALL* BufferSlot)(void* self);
typedef void*(ATTR_CALL* GetHostSlot)(void* self);
typedef void(ATTR_CALL* SetHostSlot)(void* self, void* host);

/* The slots every table starts with, and the factory's first own slot. */
enum {
    kSlotQueryInterface = 0,
    kSlotAddRef = 1,
    kSlotRelease = 2,
    kFactorySlotCreateInstance = 3,
};

static inline AnySlot Slot(void* object, int slot) { return (*(AnySlot**)object)[slot]; }

static inline ResultCode CallQueryInterface(void* object, const ObjectIdentifier* id, void** out) {
    return ((QueryInterfaceSlot)Slot(object, kSlotQueryInterface))(object, id, out);
}
static inline int64_t CallAddRef(void* object) { return ((CountSlot)Slot(object, kSlotAddRef))(object); }
static inline int64_t CallRelease(void* object) { return ((CountSlot)Slot(object, kSlotRelease))(object); }

/* ---- fields at their places ---------------------------------------------------- */

static inline int64_t ReadInt64(const void* object, ptrdiff_t offset) {
    int64_t value;
    memcpy(&value, (const char*)object + offset, sizeof value);
    return value;
}
static inline void* ReadPointer(const void* object, ptrdiff_t offset) {
    void* value;
    memcpy(&value, (const char*)object + offset, sizeof value);
    return value;
}

/* Interface first: [table][base table][refCount][host]. */
static inline int64_t RefCountOf(const void* object) { return ReadInt64(object, 16); }
static inline void* HostFieldOf(const void* object) { return ReadPointer(object, 24); }

/* ---- loading ------------------------------------------------------------------ */

static GetFactoryFn getFactory;
static GetObjectCountFn getObjectCount;

#if defined(_WIN32)
static HMODULE library;

static inline int OpenLibrary(const char* path) {
    wchar_t widePath[1024];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, widePath, 1024) == 0) return 0;
    library = LoadLibraryW(widePath);
    CHECK(library != NULL, "LoadLibraryW(%s)", path);
    return library != NULL;
}
static inline AnySlot FindExport(const char* name) { return (AnySlot)GetProcAddress(library, name); }
static inline void UnloadLibrary(void) { CHECK(FreeLibrary(library) != 0, "FreeLibrary"); }
#else
static void* library;

static inline int OpenLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    CHECK(library != NULL, "dlopen(%s) %s", path, library == NULL ? dlerror() : "");
    return library != NULL;
}
static inline AnySlot FindExport(const char* name) {
    void* address = dlsym(library, name);
    AnySlot entry;
    memcpy(&entry, &address, sizeof address); /* ISO C has no cast from data to function pointer */
    return entry;
}
static inline void UnloadLibrary(void) { CHECK(dlclose(library) == 0, "dlclose"); }
#endif

/* Loads the library at `path` and takes both exports by name. */
static inline int LoadExports(const char* path) {
    if (!OpenLibrary(path)) return 0;
    AnySlot factory = FindExport("GetFactory");
    AnySlot count = FindExport("GetObjectCount");
    CHECK(factory != NULL, "GetFactory found by name");
    CHECK(count != NULL, "GetObjectCount found by name");
    getFactory = (GetFactoryFn)factory;
    getObjectCount = (GetObjectCountFn)count;
    return factory != NULL && count != NULL;
}

/* A client made as an application makes one: the factory from GetFactory, then
 * its CreateInstance (slot 3) for IdAttrClient. The client, or NULL; *factory
 * is the factory (NULL when there is none), which the caller releases. */
static inline void* MakeClient(void** factory) {
    void* client = NULL;
    *factory = NULL;
    CHECK(getFactory(&ClassIdClientFactory, (IClientFactory**)factory) == ATTR_S_COMPONENT_OK, "GetFactory");
    if (*factory == NULL) return NULL;
    CreateInstanceSlot create = (CreateInstanceSlot)Slot(*factory, kFactorySlotCreateInstance);
    CHECK(create(*factory, &IdAttrClient, &client) == ATTR_S_COMPONENT_OK && client != NULL,
          "factory CreateInstance (slot 3) gives a client");
    return client;
}

/* ---- the program around the checks --------------------------------------------- */

/* The start of every program's main: unbuffered output (a crash keeps the lines
 * before it), its one argument, and the library's exports taken. 0 when the
 * checks can go on, otherwise the status main exits with. */
static inline int StartProgram(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH-OF-LIBRARY\n", argv[0]);
        return 2;
    }
    if (!LoadExports(argv[1])) {
        printf("cannot use the library; %d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}

/* The last line, and the status main exits with: 0 only when every check passed. */
static inline int FinishProgram(void) {
    printf("%s: %d check(s) failed\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}

/* ---- a plain host written in C, for the host slots ------------------------------ */

static inline ResultCode ATTR_CALL HostQueryInterface(void* self, const ObjectIdentifier* id, void** out) {
    (void)self;
    (void)id;
    *out = NULL;
    return ATTR_E_NO_INTERFACE;
}

typedef struct PlainHost {
    const AnySlot* lpVtbl;
    int64_t refs;
} PlainHost;

static inline int64_t ATTR_CALL PlainHostAddRef(void* self) { return ++((PlainHost*)self)->refs; }
static inline int64_t ATTR_CALL PlainHostRelease(void* self) { return --((PlainHost*)self)->refs; }
static inline ResultCode ATTR_CALL PlainHostReserved(void* self) {
    (void)self;
    return 0;
}
static inline ResultCode ATTR_CALL PlainHostOnObjectFinalRelease(void* self, void* module) {
    (void)self;
    (void)module;
    return 0;
}
static inline ResultCode ATTR_CALL PlainHostOnObjectInit(void* self, void* module, void* context1, void* context2) {
    (void)self;
    (void)module;
    (void)context1;
    (void)context2;
    return 0;
}

/* A host with one reference of its own; every notification is accepted. */
static inline PlainHost MakePlainHost(void) {
    static const AnySlot table[11] = {
        (AnySlot)HostQueryInterface, (AnySlot)PlainHostAddRef,   (AnySlot)PlainHostRelease,
        (AnySlot)PlainHostReserved,  (AnySlot)PlainHostReserved, (AnySlot)PlainHostReserved,
        (AnySlot)PlainHostReserved,  (AnySlot)PlainHostReserved, (AnySlot)PlainHostReserved,
        (AnySlot)PlainHostOnObjectFinalRelease, (AnySlot)PlainHostOnObjectInit,
    };
    PlainHost host = {table, 1};
    return host;
}

/* GetHost at `slot` and SetHost right after it: a host set is the host got and
 * sits in the host field, and it holds one reference while set. */
static inline void CheckHostSlots(void* object, int slot, const char* what) {
    PlainHost host = MakePlainHost();
    CHECK(((GetHostSlot)Slot(object, slot))(object) == NULL, "%s GetHost (slot %d) is null at first", what, slot);
    ((SetHostSlot)Slot(object, slot + 1))(object, &host);
    CHECK(((GetHostSlot)Slot(object, slot))(object) == &host, "%s SetHost (slot %d) then GetHost", what, slot + 1);
    CHECK(HostFieldOf(object) == &host, "%s host field at offset 24 holds the host", what);
    CHECK(host.refs == 2, "%s holds one reference to its host", what);
    ((SetHostSlot)Slot(object, slot + 1))(object, NULL);
    CHECK(host.refs == 1, "%s let go of its host", what);
}

#endif
