// The links of a name bag's circular list of entries; the bag's own sentinel
// is a bare one, every entry begins with one.
#pragma once

namespace attrclient {

struct BagLinks {
    // A list of its own: the sentinel of an empty bag.
    BagLinks() : next(this), prev(this) {}
    // The links of an entry, which mean nothing until the bag puts it into
    // its list (InsertBefore sets both), so that making one writes nothing.
    struct Unset {};
    explicit BagLinks(Unset) {}

    BagLinks* next;
    BagLinks* prev;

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
