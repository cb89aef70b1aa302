// The file whose kernel handle (and the absence of rows of earlier files of
// its inode number) the last committed transaction of rows saw to. Updates
// in place alone need neither again once this store has done both for the
// file: its handle stays recorded while it has rows (the row updated is one),
// and while it lives no other file has its inode number to leave rows under.
#pragma once

#include "refdriver/stores.h"

namespace attrclient::refdriver::posix {

class RecordedFileHandle {
public:
    bool Covers(const FileIdentity& file) const { return recorded_ && file_ == file; }
    // After the commit that recorded it.
    void Note(const FileIdentity& file) {
        file_ = file;
        recorded_ = true;
    }

private:
    FileIdentity file_;
    bool recorded_ = false;
};

}  // namespace attrclient::refdriver::posix
