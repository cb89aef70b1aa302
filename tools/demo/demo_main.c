/*
 * What an application does with the library, step by step, printed as it goes:
 * load it at run time, take the two exports, get a factory, create a client
 * through the factory, and release everything, watching GetObjectCount.
 *
 *   demo [PATH-OF-LIBRARY]
 *
 * Without a path the library is taken from the program's own folder, where the
 * build puts both. Each step is one function returning 0 on success, so
 * further steps slot into main's list.
 */
#if !defined(_WIN32) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* readlink */
#endif
#include <attrclient/attrclient.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "attrclient.dll"
#else
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>
#define DEFAULT_LIBRARY "libattrclient.so"
#endif

/* State handed from step to step. It starts zeroed, and a null pointer means that its step has not
   delivered, which is what the cleanup functions and main test. */
typedef struct Demo {
    const char* libraryPath;
    void* library;
    GetFactoryFn getFactory;
    GetObjectCountFn getObjectCount;
    int32_t countBefore;
    IClientFactory* factory;
    IAttrClient* client;
} Demo;

/* Returns 1 so that a step can report and leave in one statement. Callers without a result code
   pass 0. */
static int Fail(const char* what, ResultCode r) {
    printf("FAILED: %s (0x%08X)\n", what, (unsigned)r);
    return 1;
}

#if defined(_WIN32)
static int LoadLibraryStep(Demo* demo) {
    wchar_t path[1024];
    /* The length of -1 converts up to and including the terminating zero. A result of 0 means that
       nothing usable was written, for instance because the path needs more than 1024 wide
       characters. */
    if (MultiByteToWideChar(CP_UTF8, 0, demo->libraryPath, -1, path, 1024) == 0)
        return Fail("library path too long", 0);
    HMODULE module = LoadLibraryW(path);
    if (module == NULL) return Fail("LoadLibraryW", (ResultCode)GetLastError());
    /* Stored before the exports are checked, so that main still unloads the library when that
       check fails. */
    demo->library = module;
    printf("LoadLibraryW(%s): loaded at %p\n", demo->libraryPath, (void*)module);

    FARPROC factoryByName = GetProcAddress(module, "GetFactory");
    /* MAKEINTRESOURCEA passes the ordinal in place of a name pointer. Ordinal 1 has to lead to the
       same function as the name, or the step fails below. */
    FARPROC factoryByOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(1));
    FARPROC countByOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(2));
    printf("GetFactory by name at %p, by ordinal 1 at %p%s\n", (void*)factoryByName, (void*)factoryByOrdinal,
           factoryByName == factoryByOrdinal ? " (the same)" : " (DIFFERENT)");
    printf("GetObjectCount by ordinal 2 at %p\n", (void*)countByOrdinal);
    if (factoryByName == NULL || factoryByName != factoryByOrdinal || countByOrdinal == NULL)
        return Fail("exports", 0);
    /* Goes through a generic function pointer type, since FARPROC has a different signature from
       the target. */
    demo->getFactory = (GetFactoryFn)(void (*)(void))factoryByName;
    demo->getObjectCount = (GetObjectCountFn)(void (*)(void))countByOrdinal;
    return 0;
}

static void UnloadLibraryStep(Demo* demo) {
    if (demo->library == NULL) return;
    printf("FreeLibrary: %s\n", FreeLibrary((HMODULE)demo->library) ? "done" : "failed");
}
#else
/* dlopen of a bare name would search the system's folders, not ours. */
static const char* LibraryBesideProgram(char* buffer, size_t size) {
    /* readlink does not terminate its result, so one byte is held back for the zero added below. */
    ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0) return DEFAULT_LIBRARY;
    buffer[length] = 0;
    char* slash = strrchr(buffer, '/');
    /* sizeof counts the terminating zero, 17 bytes in all here. For /opt/demo/demo the folder part
       takes 10 bytes, so 27 are needed. If the buffer is too small, the bare name is used instead. */
    if (slash == NULL || (size_t)(slash + 1 - buffer) + sizeof DEFAULT_LIBRARY > size) return DEFAULT_LIBRARY;
    memcpy(slash + 1, DEFAULT_LIBRARY, sizeof DEFAULT_LIBRARY);
    return buffer;
}

static int LoadLibraryStep(Demo* demo) {
    /* RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
       the library's symbols from serving libraries loaded afterwards. */
    void* handle = dlopen(demo->libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        printf("FAILED: dlopen(%s): %s\n", demo->libraryPath, dlerror());
        return 1;
    }
    demo->library = handle;
    printf("dlopen(%s): loaded\n", demo->libraryPath);

    void* factoryByName = dlsym(handle, "GetFactory");
    void* countByName = dlsym(handle, "GetObjectCount");
    printf("GetFactory by name at %p, GetObjectCount by name at %p\n", factoryByName, countByName);
    if (factoryByName == NULL || countByName == NULL) return Fail("exports", 0);
    /* Copies the pointer's bytes because ISO C defines no conversion from an object pointer to a
       function pointer. Both kinds must have the same size, as POSIX systems provide. */
    memcpy(&demo->getFactory, &factoryByName, sizeof factoryByName);
    memcpy(&demo->getObjectCount, &countByName, sizeof countByName);
    return 0;
}

static void UnloadLibraryStep(Demo* demo) {
    if (demo->library == NULL) return;
    printf("dlclose: %s\n", dlclose(demo->library) == 0 ? "done" : dlerror());
}
#endif

static int GetFactoryStep(Demo* demo) {
    /* Taken before the demo makes any object, as the baseline that main compares with at the end. */
    demo->countBefore = demo->getObjectCount();
    printf("GetObjectCount before: %d\n", (int)demo->countBefore);
    ResultCode r = demo->getFactory(&ClassIdClientFactory, &demo->factory);
    printf("GetFactory(ClassIdClientFactory): 0x%08X, factory %p\n", (unsigned)r, (void*)demo->factory);
    /* Only negative codes are failures; zero and positive ones let the demo go on. */
    return r < 0 ? Fail("GetFactory", r) : 0;
}

static int CreateClientStep(Demo* demo) {
    void* out = NULL;
    ResultCode r = demo->factory->lpVtbl->CreateInstance(demo->factory, &IdAttrClient, &out);
    /* Stored before the result is checked, so ReleaseStep sees whatever pointer came back. */
    demo->client = (IAttrClient*)out;
    printf("CreateInstance(IdAttrClient): 0x%08X, client %p\n", (unsigned)r, out);
    if (r < 0) return Fail("CreateInstance", r);
    printf("GetObjectCount with factory and client: %d\n", (int)demo->getObjectCount());
    return 0;
}

/* Releases the client first, then the factory that made it. The null tests let it run after a step
   that failed halfway, and clearing each pointer prevents a second release. */
static void ReleaseStep(Demo* demo) {
    if (demo->client != NULL) {
        int64_t left = demo->client->lpVtbl->Release(demo->client);
        printf("client Release: %lld\n", (long long)left);
        demo->client = NULL;
    }
    if (demo->factory != NULL) {
        int64_t left = demo->factory->lpVtbl->Release(demo->factory);
        printf("factory Release: %lld\n", (long long)left);
        demo->factory = NULL;
    }
}

int main(int argc, char** argv) {
    /* Without buffering, the steps printed so far remain visible even if the library crashes the
       process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    Demo demo = {0};
#if defined(_WIN32)
    demo.libraryPath = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
#else
    /* Lives in main's scope because demo.libraryPath may point into it until the end. */
    char besideProgram[4096];
    demo.libraryPath = argc > 1 ? argv[1] : LibraryBesideProgram(besideProgram, sizeof besideProgram);
#endif

    int failed = LoadLibraryStep(&demo);
    if (!failed) failed = GetFactoryStep(&demo);
    if (!failed) failed = CreateClientStep(&demo);
    /* Set only when the loading step found both exports, so without it no object can have been
       made and there is nothing to release or count. */
    if (demo.getObjectCount != NULL) {
        ReleaseStep(&demo);
        const int32_t after = demo.getObjectCount();
        printf("GetObjectCount after: %d (before: %d)\n", (int)after, (int)demo.countBefore);
        /* Compares with the baseline instead of zero. An earlier failure is not reported a second
           time here, and the code printed is the remaining count. */
        if (!failed && after != demo.countBefore) failed = Fail("objects left alive", after);
    }
    /* Comes last, because the Release and GetObjectCount calls above run code inside the library. */
    UnloadLibraryStep(&demo);
    printf("demo %s\n", failed ? "FAILED" : "finished");
    return failed ? 1 : 0;
}
