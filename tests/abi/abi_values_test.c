/*
 * A C caller of the shipped library working on attribute values through the
 * raw operation tables only: opens a file object, queries a value set, writes
 * and reads a number and a text, reads the text's string object, updates, and
 * reaches each interface's host slots right after its own operations.
 *
 *   abi_values_test PATH-OF-LIBRARY
 *
 * On POSIX the test serves the Unix socket device itself from a child process,
 * answering the open and update requests. Elsewhere it uses whatever device
 * the system has and, when there is none, checks the code OpenFile gives.
 * Prints one line per check; exits 0 only when every check passed.
 */
#include "abi_common.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* Slot types of these tables, as a caller without the library's C++ declarations writes them. */
typedef ResultCode(ATTR_CALL* OpenFileSlot)(void* self, const attr_char16* name, AttrHandle file, void** out);
/* Shared by Query and QueryStrict, which take the same arguments and differ only in their slot. */
typedef ResultCode(ATTR_CALL* QuerySlot)(void* self, uint32_t count, const attr_char16* const* names,
                                         uint32_t flags, void** out);
typedef ResultCode(ATTR_CALL* UpdateSlot)(void* self, void* values, uint32_t flags);
/* Returns a truth value, not a ResultCode, so callers test it directly, while the other value set
   operations are compared with 0. */
typedef bool(ATTR_CALL* ExistsSlot)(void* self, const attr_char16* name);
typedef ResultCode(ATTR_CALL* GetStringSlot)(void* self, const attr_char16* name, void** out);
typedef ResultCode(ATTR_CALL* GetQwordSlot)(void* self, const attr_char16* name, uint64_t* out);
typedef ResultCode(ATTR_CALL* SetStringSlot)(void* self, const attr_char16* name, const attr_char16* text);
typedef ResultCode(ATTR_CALL* SetQwordSlot)(void* self, const attr_char16* name, uint64_t value);

/* Each table is numbered from 0 on its own, with the three shared operations at 0 to 2, so equal
   numbers mean different operations on different objects. Gaps are slots this test does not call. */
enum {
    kClientSlotOpenFile = 4,
    kFileSlotQueryStrict = 3,
    kFileSlotQuery = 4,
    kFileSlotUpdate = 5,
    kFileSlotGetHost = 6,
    kValuesSlotExists = 3,
    kValuesSlotGetString = 5,
    kValuesSlotGetQword = 6,
    kValuesSlotSetString = 8,
    kValuesSlotSetQword = 9,
    kValuesSlotGetHost = 10,
    kStringSlotGetCharSize = 4,
    kStringSlotGetLength = 5,
    kStringSlotGetBuffer = 10,
    kStringSlotGetHost = 12,
};

/* ---- a device on POSIX: the Unix socket protocol, served by a child ---------- */

#if !defined(_WIN32)
static char socketDir[256];
/* Larger than socketDir, so the longest directory, 255 characters, still fits with the 12 of
   "/device.sock" and the terminator. */
static char socketPath[320];
/* Stays -1 until the fork, so StopServer knows whether there is a child to end. */
static pid_t server = -1;

/* A stream socket may deliver fewer bytes than asked for, so this loops until size is used up. It
   returns 0 on an error or when the peer closes, and 1 at once for a size of 0. */
static int ReadFull(int fd, void* data, size_t size) {
    unsigned char* p = (unsigned char*)data;
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}
/* Counterpart of ReadFull: one write may accept only a part, so the rest is sent in further
   rounds. */
static int WriteFull(int fd, const void* data, size_t size) {
    const unsigned char* p = (const unsigned char*)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

/* Open: u32 access in, u32 0 out. Calls: code, input size, output size, input
 * in; error, byte count, bytes out. The open request gets transaction id 0x77,
 * the update request status 262; anything else ERROR_INVALID_FUNCTION. */
static void ServeConnection(int fd) {
    /* The access value is read only to clear it from the stream; every connection is accepted with
       0. */
    uint32_t access, zero = 0;
    if (!ReadFull(fd, &access, 4) || !WriteFull(fd, &zero, 4)) return;
    for (;;) {
        /* Code, input size and output size in native byte order, which is enough because both ends
           run on the same machine. A failed read here is the normal end, when the client closes. */
        uint32_t header[3];
        if (!ReadFull(fd, header, sizeof header)) return;
        unsigned char input[4096];
        /* The input is not examined but must be drained, or the next header would be read from the
           middle of it. An input of 10000 bytes goes in parts of 4096, 4096 and 1808. */
        uint32_t left = header[1];
        while (left > 0) {
            uint32_t part = left < sizeof input ? left : (uint32_t)sizeof input;
            if (!ReadFull(fd, input, part)) return;
            left -= part;
        }
        uint32_t answer[3] = {1, 0, 0};
        /* The two known codes are answered only when the caller has room for exactly the 4 bytes
           returned; with any other output size the refusal set above stands. */
        if (header[0] == 0x226000 && header[2] == 4) answer[0] = 0, answer[1] = 4, answer[2] = 0x77;
        if (header[0] == 0x22A008 && header[2] == 4) answer[0] = 0, answer[1] = 4, answer[2] = 262;
        /* Sends the error and byte count, 8 bytes, plus the data: 12 bytes for a known request and
           8 for a refusal, where the third word stays behind. */
        if (!WriteFull(fd, answer, 8 + answer[1])) return;
    }
}

/* Binds and listens before forking, so the socket accepts connections as soon as this returns. A
   client that connects before the child reaches accept waits in the backlog instead of being
   refused. */
static int StartServer(void) {
    const char* tmp = getenv("TMPDIR");
    snprintf(socketDir, sizeof socketDir, "%s/abivalues.XXXXXX", tmp != NULL ? tmp : "/tmp");
    if (mkdtemp(socketDir) == NULL) return 0;
    snprintf(socketPath, sizeof socketPath, "%s/device.sock", socketDir);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    /* The structure was zeroed above, so copying at most one byte less than the field keeps the
       path terminated. */
    strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0)
        return 0;
    server = fork();
    if (server == 0) {
        /* Each connection gets a process of its own: the client opens its
         * read-write connection before it closes the read-only one. */
        signal(SIGCHLD, SIG_IGN);
        /* With SIGCHLD ignored the kernel reaps finished connection processes itself, so this loop
           never has to wait for them. */
        for (;;) {
            int connection = accept(listener, NULL, NULL);
            if (connection < 0) _exit(0);
            if (fork() == 0) {
                close(listener);
                ServeConnection(connection);
                /* _exit, not return or exit: the child must neither run on into the parent's
                   checks nor flush its copy of the parent's buffered output a second time. */
                _exit(0);
            }
            /* The connection's own process holds a copy. Without this close the server would keep
               each connection open after that process ended, and run through its descriptors. */
            close(connection);
        }
    }
    /* Only the child accepts connections, so the test process gives up its copy of the listener. */
    close(listener);
    return server > 0;
}

/* Waits for the child so that no zombie remains, then removes the socket before the directory,
   because rmdir takes only an empty one. */
static void StopServer(void) {
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, NULL, 0);
    }
    unlink(socketPath);
    rmdir(socketDir);
}

/* Changes the environment of this process, which the loaded library shares. The last argument lets
   a later setting replace an earlier one, as main needs when it goes from "none" to the socket. */
static void UseDevice(const char* setting) { setenv("ATTRCLIENT_DEVICE", setting, 1); }

static AttrHandle OpenTempFile(void) {
    char path[320];
    const char* tmp = getenv("TMPDIR");
    snprintf(path, sizeof path, "%s/abivalues-file.XXXXXX", tmp != NULL ? tmp : "/tmp");
    int fd = mkstemp(path);
    /* The name can go at once: on POSIX the open descriptor keeps the file alive until
       CloseTempFile, so nothing is left on disk even if the test dies. */
    if (fd >= 0) unlink(path);
    return fd >= 0 ? (AttrHandle)(intptr_t)fd : NULL;
}
static void CloseTempFile(AttrHandle file) { close((int)(intptr_t)file); }
#else
static AttrHandle OpenTempFile(void) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"abv", 0, path) == 0) return NULL;
    /* GetTempFileNameW with a 0 argument has already created the file, so CREATE_ALWAYS is needed
       to open over it. The delete-on-close flag removes it in CloseTempFile. */
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    /* Turns the Windows failure value into null, so main tests for one value on both platforms. */
    return h == INVALID_HANDLE_VALUE ? NULL : (AttrHandle)h;
}
static void CloseTempFile(AttrHandle file) { CloseHandle((HANDLE)file); }
#endif

/* ---- the checks ---------------------------------------------------------------- */

static void CheckString(void* string) {
    CHECK(((IntSlot)Slot(string, kStringSlotGetCharSize))(string) == 2, "string GetCharSize (slot 4) is 2");
    CHECK(((CountSlot)Slot(string, kStringSlotGetLength))(string) == 4, "string GetLength (slot 5) is 4");
    const attr_char16* units = ((BufferSlot)Slot(string, kStringSlotGetBuffer))(string);
    static const attr_char16 expected[] = ATTR_TEXT("teal");
    /* Compares the 4 letters and the terminator, 5 units of 2 bytes or 10 bytes in all, while
       GetLength above counts the letters alone. */
    CHECK(units != NULL && memcmp(units, expected, sizeof expected) == 0,
          "string GetBuffer (slot 10) gives the text and its terminator");
    CheckHostSlots(string, kStringSlotGetHost, "string");
}

static void CheckValueSet(void* values) {
    uint64_t number = 0;
    /* Every byte of the number differs, so a value cut to 32 bits or with its halves swapped would
       not read back equal. */
    CHECK(((SetQwordSlot)Slot(values, kValuesSlotSetQword))(values, ATTR_TEXT("Size"), 0x1122334455667788ull) == 0,
          "value set SetQword (slot 9)");
    CHECK(((GetQwordSlot)Slot(values, kValuesSlotGetQword))(values, ATTR_TEXT("Size"), &number) == 0 &&
              number == 0x1122334455667788ull,
          "value set GetQword (slot 6) reads it back");
    CHECK(((ExistsSlot)Slot(values, kValuesSlotExists))(values, ATTR_TEXT("Size")), "value set Exists (slot 3)");
    CHECK(!((ExistsSlot)Slot(values, kValuesSlotExists))(values, ATTR_TEXT("$TxnId")),
          "value set Exists refuses a reserved name");
    CHECK(((SetStringSlot)Slot(values, kValuesSlotSetString))(values, ATTR_TEXT("Color"), ATTR_TEXT("teal")) == 0,
          "value set SetString (slot 8)");
    void* string = NULL;
    /* Taken just before GetString, so the checks below see the string object alone, whatever else
       is alive. */
    const int32_t before = getObjectCount();
    CHECK(((GetStringSlot)Slot(values, kValuesSlotGetString))(values, ATTR_TEXT("Color"), &string) == 0 &&
              string != NULL,
          "value set GetString (slot 5) hands out a string object");
    if (string != NULL) {
        CHECK(getObjectCount() == before + 1, "the string object counts as alive");
        CHECK(RefCountOf(string) == 1, "the string object carries one reference");
        CheckString(string);
        CHECK(CallRelease(string) == 0, "string Release");
        CHECK(getObjectCount() == before, "the string object is gone");
    }
    CheckHostSlots(values, kValuesSlotGetHost, "value set");
}

static void CheckFile(void* file) {
    void* values = NULL;
    /* No names is a valid request: a count of 0 with a null list still yields a value set, which
       CheckValueSet then fills. */
    CHECK(((QuerySlot)Slot(file, kFileSlotQuery))(file, 0, NULL, 0, &values) == 0 && values != NULL,
          "file Query (slot 4) of no names hands out a value set");
    if (values == NULL) return;
    CHECK(RefCountOf(values) == 1, "the value set carries one reference");
    CheckValueSet(values);
    /* The test's own device answers the update with status 262, which reaches the caller as 1.
       That is a success code other than 0, so a comparison with 0 would misread it. */
    const ResultCode updated = ((UpdateSlot)Slot(file, kFileSlotUpdate))(file, values, 5);
    CHECK(updated == 1, "file Update (slot 5) gives the driver's partial success (0x%08X)", (unsigned)updated);
    /* Passes the file object itself, a live object of the wrong kind, so the refusal must come
       from recognizing the kind and not from a null check. */
    CHECK(((UpdateSlot)Slot(file, kFileSlotUpdate))(file, file, 5) == ATTR_E_INVALID_ARG,
          "file Update refuses an object that is no value set");
    CHECK(CallRelease(values) == 0, "value set Release");

    void* strict = (void*)(uintptr_t)0x1;
    CHECK(((QuerySlot)Slot(file, kFileSlotQueryStrict))(file, 0, NULL, 0, &strict) == 0 && strict != NULL &&
              strict != (void*)(uintptr_t)0x1,
          "file QueryStrict (slot 3) of no names hands out a value set");
    /* Releases only what the call really handed out; the starting value 1 is no object, and
       calling through it would crash. */
    if (strict != NULL && strict != (void*)(uintptr_t)0x1) CallRelease(strict);
    CheckHostSlots(file, kFileSlotGetHost, "file");
}

/* Opens a file through the client's raw table; checks the code when the device
 * is absent and goes on with the file otherwise. */
static void CheckOpenFile(void* client, AttrHandle handle, int deviceExpected) {
    /* Taken before the open so that both ways out, no device or a released file, can show that the
       count came back. */
    const int32_t before = getObjectCount();
    void* file = (void*)(uintptr_t)0x1;
    const ResultCode opened =
        ((OpenFileSlot)Slot(client, kClientSlotOpenFile))(client, ATTR_TEXT("abi"), handle, &file);
    /* A missing device is accepted only where none was promised. When deviceExpected is 1 the same
       code falls through to the next check and fails it. */
    if (opened == ATTR_E_NO_DEVICE && !deviceExpected) {
        CHECK(file == (void*)(uintptr_t)0x1, "OpenFile (slot 4) without a device leaves the variable unwritten");
        CHECK(getObjectCount() == before, "OpenFile without a device leaves no object");
        return;
    }
    CHECK(opened == 0, "client OpenFile (slot 4) opens a file (0x%08X)", (unsigned)opened);
    if (opened != 0) return;
    CHECK(getObjectCount() == before + 1, "the file object counts as alive");
    CHECK(RefCountOf(file) == 1, "the file object carries one reference");
    CheckFile(file);
    CHECK(CallRelease(file) == 0, "file Release");
    CHECK(getObjectCount() == before, "the file object is gone");
}

int main(int argc, char** argv) {
    const int start = StartProgram(argc, argv);
    if (start != 0) return start;
    const int32_t baseline = getObjectCount();
    void* factory = NULL;
    /* Yields two references, the client returned and the factory through the argument, and both
       are released at the end. */
    void* client = MakeClient(&factory);
    AttrHandle handle = OpenTempFile();
    CHECK(handle != NULL, "a temporary file to announce");
    if (client != NULL && handle != NULL) {
#if defined(_WIN32)
        /* No device is served here, so 0 lets CheckOpenFile accept a system without one. */
        CheckOpenFile(client, handle, 0);
#else
        /* The absent device comes first, with the same client and handle as the later open, which
           also shows that a failed OpenFile does not spoil the client for the next one. */
        UseDevice("none");
        const int32_t before = getObjectCount();
        void* file = (void*)(uintptr_t)0x1;
        CHECK(((OpenFileSlot)Slot(client, kClientSlotOpenFile))(client, ATTR_TEXT("abi"), handle, &file) ==
                  ATTR_E_NO_DEVICE,
              "OpenFile (slot 4) without a device gives 0x80070287");
        CHECK(file == (void*)(uintptr_t)0x1 && getObjectCount() == before, "and leaves nothing behind");
        if (StartServer()) {
            char setting[340];
            snprintf(setting, sizeof setting, "unix:%s", socketPath);
            UseDevice(setting);
            CheckOpenFile(client, handle, 1);
        } else {
            CHECK(0, "the test's own device serves a socket");
        }
        /* Runs after a failed start as well, because the directory may already exist by then. */
        StopServer();
#endif
    }
    if (handle != NULL) CloseTempFile(handle);
    if (client != NULL) CHECK(CallRelease(client) == 0, "client Release");
    if (factory != NULL) CallRelease(factory);
    /* Must follow both releases: any file, value set or string still alive from the checks above
       would keep the count over baseline. */
    CHECK(getObjectCount() == baseline, "GetObjectCount is back at %d", (int)baseline);
    UnloadLibrary();
    return FinishProgram();
}
