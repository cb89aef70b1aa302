// Under Wine a kernel-mode driver cannot resolve a caller's handle to its file
// (the kernel's handle lookup for user handles is not implemented there), and
// the library names its own duplicate of the handle in queries and updates,
// not the handle it announced. So the driver keeps values per announcement:
// each IOCTL_ATTR_OPEN_FILE gets a new file number bound to the announced
// handle value, and the transaction id the engine derives from that file names
// it from then on. Before a query or an update, the handle value it carries is
// bound to the file of the transaction id it carries; the engine then resolves
// the handle and checks the id as it always does, so an id that was never
// handed out names no file.
#pragma once

#include "refdriver/memory_stores.h"

#include <cstdint>

namespace attrdrv {

class AnnouncedFiles {
public:
    explicit AnnouncedFiles(attrclient::refdriver::MemoryValueStore& values) : values_(values) {}
    ~AnnouncedFiles();
    AnnouncedFiles(const AnnouncedFiles&) = delete;
    AnnouncedFiles& operator=(const AnnouncedFiles&) = delete;

    // Binds `handle` to a file never announced before; its number, or 0 when
    // there is no memory for the binding.
    std::uint64_t BindNewFile(std::uint32_t handle);

    enum class Outcome { Recorded, Taken, NoMemory };
    // Records that `transaction` names `file`; Taken when it names another
    // file already (two files whose ids collide), which is not recorded.
    Outcome Record(std::uint32_t transaction, std::uint64_t file);

    // Binds `handle` to the file that `transaction` names, when it names one;
    // false only when there is no memory for the binding.
    bool BindForTransaction(std::uint32_t handle, std::uint32_t transaction);

private:
    struct Transaction {
        std::uint32_t id;
        std::uint64_t file;
        Transaction* next;
    };

    const Transaction* Find(std::uint32_t id) const;

    attrclient::refdriver::MemoryValueStore& values_;
    Transaction* transactions_ = nullptr;
    std::uint64_t lastFile_ = 0;
};

}  // namespace attrdrv
