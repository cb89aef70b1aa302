// What a value's attribute holds, as the Linux value store reads and writes
// it: the errors that say "no attributes here" or "does not fit", and the two
// forms of content (inline value, reference to a row).
#pragma once

#include "refdriver/posix/database.h"
#include "refdriver/posix/file_ref.h"
#include "refdriver/posix/value_reference.h"
#include "refdriver/stores.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace attrclient::refdriver::posix {

// The file system, or the kind of file, has no user attributes.
inline bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Failures of a write that mean the value does not fit its attribute.
inline bool TooLarge(int error) { return error == ENOSPC || error == E2BIG || error == ERANGE || error == EDQUOT; }

// The largest content of an attribute: the type byte and the largest value.
inline constexpr std::size_t kContentBytes = 1 + std::size_t{kMaxBagValueBytes};

// The room usually offered to the first read of an attribute. The kernel
// takes and clears a buffer of the size offered for every read: two pages
// cost a tenth of a small read more than 256 bytes, 64 KB four times as much.
// Two pages hold every reference and every value a file system of 4 KB
// blocks keeps; only larger values (tmpfs) are read a second time, with room
// for any.
inline constexpr std::size_t kFirstReadBytes = 8192;
// After this many reads whose content needed less, the first read is offered
// only twice the largest of them, and never less than kSmallestFirstRead.
inline constexpr std::uint32_t kReadsBeforeSmallerOffer = 32;
inline constexpr std::size_t kSmallestFirstRead = 256;

// A value as an attribute holds it inline: the type byte, then the bytes;
// false for content of any other form. Inline: a Query decodes each value.
inline bool DecodeInline(const unsigned char* content, std::size_t length, std::int8_t* type, const void** bytes,
                         std::uint32_t* size) {
    if (length < 1 || content[0] > 127) return false;
    *type = static_cast<std::int8_t>(content[0]);
    *size = static_cast<std::uint32_t>(length - 1);
    *bytes = content + 1;
    return IsStorableValue(*type, *size);
}

// The reference an attribute holds now, if it is one; ENODATA, ERANGE (an
// inline value longer than any reference) or another errno otherwise.
int ReadReference(const FileRef& file, const char* name, ValueReference* reference);

// Whether a reference is to a row of this store written for this file: the
// only rows a store reads, replaces or reclaims. The database is open.
inline bool IsOwnRow(const ValueReference& reference, const Database& database, const FileIdentity& file) {
    return reference.store == database.storeId() && reference.file == file;
}

// Whether rows the first layout left in the database count for the file:
// not when that layout's marker on it says the database holds nothing of it.
bool ReadsFirstLayoutRows(const FileRef& file, const Database& database);

}  // namespace attrclient::refdriver::posix
