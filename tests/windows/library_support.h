// What the end-to-end tests of attrclient.dll share: owning references to the
// library's objects, a client made through the exports, a scratch file, and
// the text of a string object.
#pragma once

#include <windows.h>

#include <attrclient/attrclient.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace attrdrv::testing {

// Holds one reference and gives it up at the end of its scope.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T** put() {
        reset();
        return &object_;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void swap(Ref& other) { std::swap(object_, other.object_); }
    void reset() {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// A client made the way an application makes one: 0, or the first failure
// (the component layer's own success code is 0x00010000).
inline ResultCode MakeClient(Ref<IAttrClient>& client) {
    Ref<IClientFactory> factory;
    ResultCode r = GetFactory(&ClassIdClientFactory, factory.put());
    if (r >= 0) r = factory->CreateInstance(&IdAttrClient, reinterpret_cast<void**>(client.put()));
    return r < 0 ? r : 0;
}

// A new file in the temporary folder, open for reading and writing, deleted
// when the handle closes.
class ScratchFile {
public:
    ScratchFile() {
        wchar_t folder[MAX_PATH + 1] = {};
        wchar_t path[MAX_PATH + 1] = {};
        if (GetTempPathW(MAX_PATH, folder) != 0 && GetTempFileNameW(folder, L"atr", 0, path) != 0)
            handle_ = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    ~ScratchFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The text of a string object, which is released.
inline std::wstring TextOf(IAttrString* string) {
    if (string == nullptr) return L"<no string>";
    std::wstring text(string->GetBuffer(), static_cast<std::size_t>(string->GetLength()));
    string->Release();
    return text;
}

}  // namespace attrdrv::testing
