// The links of a name bag's circular list of entries; the bag's own sentinel
// is a bare one, every entry begins with one.
#pragma once

namespace attrclient {

struct BagLinks {
    BagLinks* next = this;
    BagLinks* prev = this;

    // Puts `links` right before this one (at the tail, when this is the sentinel).
    void InsertBefore(BagLinks& links) {
        links.next = this;
        links.prev = prev;
        prev->next = &links;
        prev = &links;
    }
    // Closes the gap this one leaves in its list.
    void Unlink() {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
};

}  // namespace attrclient
