/* Reads the version resource of a DLL as Windows programs do (the version
 * API) and checks it against the version of the build.
 *
 *   version_resource DLL MAJOR MINOR PATCH
 *
 * Exits 0 when the file and product versions and the description are there. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Gives 1, so a call can be returned as the exit status or added to the count of failures. The
   error number is the thread's last error: it explains a failed API call, not a mismatch found by
   comparing. */
static int Fail(const char* what) {
    printf("FAIL %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 5) return Fail("usage: version_resource DLL MAJOR MINOR PATCH");
    /* Packed as the resource packs them, two 16-bit halves to a DWORD: 1.2.3 gives expectMs
       0x00010002 and expectLs 0x00030000. The low half of expectLs stays 0, so a fourth version
       part other than 0 fails the comparison. */
    const DWORD expectMs = (DWORD)((atoi(argv[2]) << 16) | atoi(argv[3]));
    const DWORD expectLs = (DWORD)(atoi(argv[4]) << 16);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) return Fail("the DLL has no version resource");
    void* info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) return Fail("GetFileVersionInfo");

    int failures = 0;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    /* VerQueryValueA gives pointers into info, not copies, so info may be freed only after the
       last use of fixed and text. */
    if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
        failures += Fail("no fixed file information");
    } else {
        printf("file version %lu.%lu.%lu, product version %lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
               (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
               (unsigned long)HIWORD(fixed->dwProductVersionMS), (unsigned long)LOWORD(fixed->dwProductVersionMS),
               (unsigned long)HIWORD(fixed->dwProductVersionLS));
        if (fixed->dwFileVersionMS != expectMs || fixed->dwFileVersionLS != expectLs) failures += Fail("file version");
        if (fixed->dwProductVersionMS != expectMs || fixed->dwProductVersionLS != expectLs)
            failures += Fail("product version");
        if (fixed->dwFileType != VFT_DLL) failures += Fail("file type is not a DLL");
    }
    const char* keys[] = {"FileDescription", "FileVersion", "ProductName", "ProductVersion"};
    for (int i = 0; i < 4; ++i) {
        char path[64];
        /* Only the string table 040904B0 is searched; strings stored under another language or
           code page count as absent. */
        snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", keys[i]);
        char* text = NULL;
        /* The length includes the closing zero, so 1 means an empty string, which fails like a
           missing one. */
        if (!VerQueryValueA(info, path, (void**)&text, &length) || length <= 1)
            failures += Fail(keys[i]);
        else
            printf("%s: %s\n", keys[i], text);
    }
    free(info);
    return failures == 0 ? 0 : 1;
}
