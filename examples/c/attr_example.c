/*
 * attr_example: the library from C, through attrclient.h alone.
 *
 *   attr_example [FILE]
 *
 * Opens FILE (default "attr_example.dat" in the current folder, created when
 * missing), writes three values to it under the client name "example", reads
 * them back, stores a definition and walks the definitions of the client name.
 *
 * Exit status: 0 all done; 1 a call failed (the line before says which);
 * 2 the attribute device is absent (ATTR_E_NO_DEVICE: the driver is not
 * loaded), so nothing could be asked.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* open's O_CLOEXEC under strict C */
#endif
#include <attrclient/attrclient.h>

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

enum { kExitOk = 0, kExitFailed = 1, kExitNoDevice = 2 };

static const attr_char16 kClientName[] = ATTR_TEXT("example");

/* Reports a failed call; returns the exit status it stands for. */
static int Failed(const char* what, ResultCode r) {
    if (r == ATTR_E_NO_DEVICE) {
        printf("%s: the attribute device is absent (0x%08" PRIX32 ")\n", what, (uint32_t)r);
        return kExitNoDevice;
    }
    printf("%s failed: 0x%08" PRIX32 "\n", what, (uint32_t)r);
    return kExitFailed;
}

/* Prints UTF-16 text that is plain ASCII as such and anything else as "?". */
static void PrintText(const attr_char16* text, int64_t length) {
    for (int64_t i = 0; i < length; ++i) putchar(text[i] < 0x80 ? (int)text[i] : '?');
}

static void PrintString(IAttrString* string) {
    PrintText(string->lpVtbl->GetBuffer(string), string->lpVtbl->GetLength(string));
}

/* ---- the file: a system handle for it ---------------------------------------- */

#if defined(_WIN32)
static AttrHandle OpenDataFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? NULL : (AttrHandle)h;
}
static void CloseDataFile(AttrHandle h) { CloseHandle((HANDLE)h); }
#else
/* On POSIX a handle is the file descriptor carried in a pointer-sized value. */
static AttrHandle OpenDataFile(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd < 0 ? NULL : (AttrHandle)(intptr_t)fd;
}
static void CloseDataFile(AttrHandle h) { close((int)(intptr_t)h); }
#endif

/* ---- values ---------------------------------------------------------------------- */

static const attr_char16 kTitle[] = ATTR_TEXT("Title");
static const attr_char16 kRating[] = ATTR_TEXT("Rating");
static const attr_char16 kThumb[] = ATTR_TEXT("Thumb");
static const unsigned char kThumbBytes[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

/* A query of no names asks the driver nothing: it gives an empty value set
 * that knows its file, ready to be filled and sent with Update. */
static int WriteValues(IAttrFile* file) {
    IAttrValueSet* values = NULL;
    ResultCode r = file->lpVtbl->QueryStrict(file, 0, NULL, 0, &values);
    if (r < 0) return Failed("Query (no names)", r);

    int status = kExitOk;
    if ((r = values->lpVtbl->SetString(values, kTitle, ATTR_TEXT("Holiday notes"))) < 0)
        status = Failed("SetString Title", r);
    else if ((r = values->lpVtbl->SetQword(values, kRating, 5)) < 0)
        status = Failed("SetQword Rating", r);
    else if ((r = values->lpVtbl->SetBinary(values, kThumb, kThumbBytes, sizeof kThumbBytes)) < 0)
        status = Failed("SetBinary Thumb", r);
    else if ((r = file->lpVtbl->Update(file, values, 0)) < 0)
        status = Failed("Update", r);
    else
        printf("wrote Title, Rating and Thumb (Update: %" PRId32 ")\n", r);
    values->lpVtbl->Release(values);
    return status;
}

static int PrintTitle(IAttrValueSet* values) {
    IAttrString* title = NULL;
    ResultCode r = values->lpVtbl->GetString(values, kTitle, &title);
    if (r < 0) return Failed("GetString Title", r);
    printf("Title  = \"");
    PrintString(title);
    printf("\"\n");
    title->lpVtbl->Release(title);
    return kExitOk;
}

static int PrintRating(IAttrValueSet* values) {
    uint64_t rating = 0;
    ResultCode r = values->lpVtbl->GetQword(values, kRating, &rating);
    if (r < 0) return Failed("GetQword Rating", r);
    printf("Rating = %" PRIu64 "\n", rating);
    return kExitOk;
}

/* Binary values follow the buffer rule: the size is always set to the
 * value's length, and a buffer too small (such as none, of size 0) gives
 * ATTR_E_MORE_DATA with nothing copied. */
static int CheckThumb(IAttrValueSet* values) {
    unsigned char thumb[64];
    uint32_t size = 0;
    ResultCode r = values->lpVtbl->GetBinary(values, kThumb, NULL, &size);
    if (r < 0 && r != ATTR_E_MORE_DATA) return Failed("GetBinary Thumb (size)", r);
    if (size > sizeof thumb) {
        printf("Thumb has %" PRIu32 " bytes, more than written\n", size);
        return kExitFailed;
    }
    if ((r = values->lpVtbl->GetBinary(values, kThumb, thumb, &size)) < 0) return Failed("GetBinary Thumb", r);
    int same = size == sizeof kThumbBytes && memcmp(thumb, kThumbBytes, size) == 0;
    printf("Thumb  = %" PRIu32 " bytes, %s\n", size, same ? "as written" : "NOT as written");
    return same ? kExitOk : kExitFailed;
}

static int ReadValues(IAttrFile* file) {
    const attr_char16* names[] = {kTitle, kRating, kThumb};
    IAttrValueSet* values = NULL;
    /* QueryStrict hands out a value set only on success; Query would hand one
     * out with a failure code too, for the caller to release. */
    ResultCode r = file->lpVtbl->QueryStrict(file, 3, names, 0, &values);
    if (r < 0) return Failed("Query", r);
    if (r == ATTR_S_PARTIAL) printf("the driver answered in part\n");

    int status = PrintTitle(values);
    if (status == kExitOk) status = PrintRating(values);
    if (status == kExitOk) status = CheckThumb(values);
    values->lpVtbl->Release(values);
    return status;
}

/* ---- definitions ----------------------------------------------------------------- */

/* Describes the value "Title" for every program of the client name. */
static int StoreDefinition(IAttrCatalog* catalog) {
    IAttrDefinition* definition = NULL;
    ResultCode r = catalog->lpVtbl->CreateDefinition(catalog, &definition);
    if (r < 0) return Failed("CreateDefinition", r);

    int status = kExitOk;
    if ((r = definition->lpVtbl->SetName(definition, kTitle)) < 0)
        status = Failed("SetName", r);
    else if ((r = definition->lpVtbl->SetType(definition, 1)) < 0) /* 1: a string value */
        status = Failed("SetType", r);
    else if ((r = definition->lpVtbl->SetDescription(definition, ATTR_TEXT("A short title"))) < 0)
        status = Failed("SetDescription", r);
    else if ((r = definition->lpVtbl->SetOwner(definition, kClientName)) < 0)
        status = Failed("SetOwner", r);
    else if ((r = definition->lpVtbl->Commit(definition)) < 0)
        status = Failed("Commit", r);
    else
        printf("stored the definition of Title\n");
    definition->lpVtbl->Release(definition);
    return status;
}

static int PrintDefinition(IAttrDefinition* definition) {
    IAttrString* name = NULL;
    IAttrString* description = NULL;
    int32_t type = 0;
    uint32_t flags = 0;
    ResultCode r = definition->lpVtbl->GetName(definition, &name);
    if (r < 0) return Failed("GetName", r);
    int status = kExitOk;
    if ((r = definition->lpVtbl->GetType(definition, &type)) < 0)
        status = Failed("GetType", r);
    else if ((r = definition->lpVtbl->GetFlags(definition, &flags)) < 0)
        status = Failed("GetFlags", r);
    else if ((r = definition->lpVtbl->GetDescription(definition, &description)) < 0)
        status = Failed("GetDescription", r);
    else {
        printf("  ");
        PrintString(name);
        printf(": type %" PRId32 ", flags 0x%02" PRIX32 ", \"", type, flags);
        PrintString(description);
        printf("\"\n");
        description->lpVtbl->Release(description);
    }
    name->lpVtbl->Release(name);
    return status;
}

/* NextDefinition with no previous definition starts the walk; each further
 * call takes the one before; ATTR_E_NO_MORE_ITEMS ends it. */
static int WalkDefinitions(IAttrCatalog* catalog) {
    printf("definitions of \"example\":\n");
    IAttrDefinition* previous = NULL;
    int status = kExitOk;
    for (;;) {
        IAttrDefinition* next = NULL;
        ResultCode r = catalog->lpVtbl->NextDefinition(catalog, previous, &next);
        if (previous != NULL) previous->lpVtbl->Release(previous);
        previous = NULL;
        if (r == ATTR_E_NO_MORE_ITEMS) break;
        if (r < 0) {
            status = Failed("NextDefinition", r);
            break;
        }
        status = PrintDefinition(next);
        previous = next;
        if (status != kExitOk) break;
    }
    if (previous != NULL) previous->lpVtbl->Release(previous);
    return status;
}

/* ---- the whole run --------------------------------------------------------------- */

static int UseClient(IAttrClient* client, AttrHandle handle) {
    IAttrFile* file = NULL;
    /* Announces the file to the driver: the first call that needs the device. */
    ResultCode r = client->lpVtbl->OpenFileStrict(client, kClientName, handle, &file);
    if (r < 0) return Failed("OpenFile", r);
    int status = WriteValues(file);
    if (status == kExitOk) status = ReadValues(file);
    file->lpVtbl->Release(file);
    if (status != kExitOk) return status;

    IAttrCatalog* catalog = NULL;
    if ((r = client->lpVtbl->OpenCatalog(client, kClientName, &catalog)) < 0) return Failed("OpenCatalog", r);
    status = StoreDefinition(catalog);
    if (status == kExitOk) status = WalkDefinitions(catalog);
    catalog->lpVtbl->Release(catalog);
    return status;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "attr_example.dat";
    AttrHandle handle = OpenDataFile(path);
    if (handle == NULL) {
        printf("cannot open %s\n", path);
        return kExitFailed;
    }

    IClientFactory* factory = NULL;
    IAttrClient* client = NULL;
    ResultCode r = GetFactory(&ClassIdClientFactory, &factory);
    int status = kExitOk;
    if (r < 0) {
        status = Failed("GetFactory", r);
    } else {
        r = factory->lpVtbl->CreateInstance(factory, &IdAttrClient, (void**)&client);
        /* The client does not need its factory any more. */
        factory->lpVtbl->Release(factory);
        if (r < 0)
            status = Failed("CreateInstance", r);
        else {
            status = UseClient(client, handle);
            client->lpVtbl->Release(client);
        }
    }
    CloseDataFile(handle);

    /* Everything released: the library may be unloaded. */
    int32_t alive = GetObjectCount();
    if (alive != 0) {
        printf("%" PRId32 " objects of the library are still alive\n", alive);
        if (status == kExitOk) status = kExitFailed;
    }
    if (status == kExitOk) printf("done\n");
    return status;
}
