// Proves that an object a caller handed in is an instance of one of this
// library's own classes before it is used as one.
//
// Catalogs, definitions and value sets all answer IdAttrImpl, and so may an
// object of any other library. The answer alone is never trusted: the object
// that answers must also carry the operation table of the expected class. The
// table's address is the Itanium C++ ABI's vtable symbol of the class (the
// ABI that g++ and clang use on Linux and on mingw-w64) two words in, so the
// test reads one pointer from the object and compares it; nothing else of a
// foreign object is read. A class whose symbol is misspelt fails to link.
#pragma once

#include "clientdll/component/identifiers.h"
#include "runtime/result.h"

#include <attrclient/attrclient.h>

namespace attrclient {

// Declares the vtable of attrclient::Name (Length characters) for IsOwnObject.
#define ATTR_OWN_CLASS_TABLE(Length, Name)                                                      \
    extern "C++" const void* const attrOwnTable_##Name[] __asm__("_ZTVN10attrclient" #Length #Name "E")

template <class T>
struct OwnClassTable;  // specialised by each class that callers hand back in

// The object behind `candidate`, reached through IdAttrImpl, when it is a T of
// this library; null otherwise. On success the caller owns the reference that
// QueryInterface added.
template <class T>
T* OwnObjectBehind(IComponent* candidate) {
    if (candidate == nullptr) return nullptr;
    void* answered = nullptr;
    if (Failed(candidate->QueryInterface(&IdAttrImpl, &answered)) || answered == nullptr) return nullptr;
    auto* asComponent = static_cast<IComponent*>(answered);
    if (*static_cast<const void* const*>(answered) != OwnClassTable<T>::Address()) {
        asComponent->Release();
        return nullptr;
    }
    return static_cast<T*>(static_cast<typename T::InterfaceType*>(asComponent));
}

}  // namespace attrclient
