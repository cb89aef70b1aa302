/*
 * Reads an attribute back as a reference to a row, and the first layout's marker, which decides
 * whether that layout's rows count for a file.
 */
#include "refdriver/posix/xattr_value_content.h"

#include "refdriver/posix/xattr_names.h"

namespace attrclient::refdriver::posix {

int ReadReference(const FileRef& file, const char* name, ValueReference* reference) {
    unsigned char content[kReferenceBytes + 1];
    const long read = file.Get(name, content, sizeof content);
    if (read < 0) return static_cast<int>(-read);
    return DecodeReference(content, static_cast<std::size_t>(read), reference) ? 0 : ERANGE;
}

bool ReadsFirstLayoutRows(const FileRef& file, const Database& database) {
    if (!database.hasFirstLayoutRows()) return true;
    char mark = 0;
    // A missing marker, a failed read or any other content leaves the rows counting.
    return !(file.Get(kMarkerName, &mark, 1) == 1 && mark == '0');
}

}  // namespace attrclient::refdriver::posix
