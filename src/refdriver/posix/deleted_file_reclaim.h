// The reclaim pass over the files a store has rows for: the rows of files
// that are gone are deleted, and those of files still there that no
// attribute refers to any more. Run by a command (attrdriverd --reclaim).
//
// Each file is opened by the kernel file handle recorded when its rows were
// written (kernel_file_handle.h), on a mount of its file system. ESTALE, on a
// file system whose handles say so for sure, twice (the second time inside
// the transaction that deletes), and with the handle recorded unchanged,
// means the file is gone: however it was renamed or linked, a file that
// exists still opens. Anything less certain keeps the rows: a file system
// that is not mounted, a handle that cannot be tried, and, without
// CAP_DAC_READ_SEARCH (open_by_handle_at needs it), every file. Run by root
// over another user's store, it opens the store's files as that user.
#pragma once

#include "refdriver/posix/database.h"

#include <cstdint>

namespace attrclient::refdriver::posix {

struct ReclaimReport {
    std::uint64_t files = 0;         // files with a handle, each tried
    std::uint64_t gone = 0;          // found deleted: every row of theirs deleted
    std::uint64_t rowsDeleted = 0;   // rows of those
    std::uint64_t present = 0;       // still there: their rows checked against their attributes
    std::uint64_t rowsUnreferenced = 0;  // rows of those that no attribute referred to, deleted
    std::uint64_t notPermitted = 0;  // kept: opening by handle needs CAP_DAC_READ_SEARCH
    std::uint64_t notMounted = 0;    // kept: no mount of their file system here, or one whose handles do not tell
    std::uint64_t uncertain = 0;     // kept: any other answer
    std::uint64_t withoutHandle = 0; // kept: rows written before handles were recorded, or on a file system
                                     // that gives none (until the file is written again)
};

StoreStatus ReclaimDeletedFiles(Database& database, ReclaimReport* report);

}  // namespace attrclient::refdriver::posix
