#include "announced_files.h"

#include "runtime/allocation.h"

namespace attrdrv {

AnnouncedFiles::~AnnouncedFiles() {
    while (transactions_ != nullptr) {
        Transaction* next = transactions_->next;
        attrclient::Delete(transactions_);
        transactions_ = next;
    }
}

std::uint64_t AnnouncedFiles::BindNewFile(std::uint32_t handle) {
    const std::uint64_t file = lastFile_ + 1;
    // The counter moves on only once the binding holds, so a failed call uses up no number.
    // Numbers start at 1, leaving 0 to mean failure.
    if (!values_.BindHandle(handle, file)) return 0;
    lastFile_ = file;
    return file;
}

AnnouncedFiles::Outcome AnnouncedFiles::Record(std::uint32_t transaction, std::uint64_t file) {
    if (const Transaction* known = Find(transaction))
        return known->file == file ? Outcome::Recorded : Outcome::Taken;
    Transaction* record = attrclient::New<Transaction>(Transaction{transaction, file, transactions_});
    if (record == nullptr) return Outcome::NoMemory;
    transactions_ = record;
    return Outcome::Recorded;
}

bool AnnouncedFiles::BindForTransaction(std::uint32_t handle, std::uint32_t transaction) {
    const Transaction* known = Find(transaction);
    return known == nullptr || values_.BindHandle(handle, known->file);
}

const AnnouncedFiles::Transaction* AnnouncedFiles::Find(std::uint32_t id) const {
    for (const Transaction* t = transactions_; t != nullptr; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

}  // namespace attrdrv
