#include "reclaim.h"

#include "refdriver/posix/database.h"
#include "refdriver/posix/deleted_file_reclaim.h"

#include <cinttypes>
#include <cstdio>

namespace attrdriverd {
namespace {

// Silent at zero, so that only the reasons that occurred are printed.
void Kept(std::uint64_t files, const char* why) {
    if (files != 0) std::printf("attrdriverd: reclaim: %" PRIu64 " files kept: %s\n", files, why);
}

}  // namespace

int RunReclaim() {
    using attrclient::refdriver::StoreStatus;
    attrclient::refdriver::posix::Database database;
    attrclient::refdriver::posix::ReclaimReport report;
    if (ReclaimDeletedFiles(database, &report) != StoreStatus::Ok) {
        std::fprintf(stderr, "attrdriverd: reclaim: cannot read or change the database\n");
        return 1;
    }
    std::printf("attrdriverd: reclaim: %" PRIu64 " files with rows tried: %" PRIu64 " deleted (rows reclaimed: %" PRIu64
                "), %" PRIu64 " still there (rows no attribute refers to, reclaimed: %" PRIu64 ")\n",
                report.files, report.gone, report.rowsDeleted, report.present, report.rowsUnreferenced);
    Kept(report.notPermitted, "opening files by handle needs CAP_DAC_READ_SEARCH (run as root)");
    Kept(report.notMounted, "their file system is not mounted here, or its handles cannot tell a deleted file");
    Kept(report.uncertain, "whether they exist could not be told");
    Kept(report.withoutHandle, "no handle recorded (rows of an earlier version, or a file system without handles)");
    return 0;
}

}  // namespace attrdriverd
