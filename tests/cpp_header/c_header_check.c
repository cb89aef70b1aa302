/* attrclient.h in C: every table reached through its lpVtbl, the result
 * codes and identifiers used as a C program uses them (texts as arrays of
 * units: u"" literals, ATTR_TEXT, are C11). Compiled under
 * -Wall -Wextra -Wpedantic -Werror in C99 and C11; it is not run. */
#include <attrclient/attrclient.h>

#include <stddef.h>

static const attr_char16 kTitle[] = {'t', 'i', 't', 'l', 'e', 0};
static const attr_char16 kPages[] = {'p', 'a', 'g', 'e', 's', 0};

ResultCode c_header_check(IAttrFile* file, IAttrValueSet* values);

ResultCode c_header_check(IAttrFile* file, IAttrValueSet* values) {
    const attr_char16* names[1];
    IAttrValueSet* reply = NULL;
    ResultCode r;
    names[0] = kTitle;
    r = file->lpVtbl->QueryStrict(file, 1, names, 0, &reply);
    if (r == ATTR_E_NOT_FOUND || r == ATTR_S_PARTIAL) return r;
    if (reply != NULL) reply->lpVtbl->Release(reply);
    r = values->lpVtbl->SetQword(values, kPages, 42);
    if (r < 0) return r;
    return file->lpVtbl->Update(file, values, 0) == ATTR_S_OK && IdAttrFile.Data1 != 0 ? ATTR_S_OK : ATTR_E_FAIL;
}
