/*
 * attrclient.hpp: C++ conveniences over the ABI of attrclient.h. Header-only;
 * nothing here changes what crosses the library boundary.
 *
 *   attrclient::ref<T>         holds one reference to an interface of the library
 *   attrclient::interface_id   the identifier that QueryInterface expects for T
 *   attrclient::describe(code) symbolic name and meaning of a result code
 *   attrclient::to_utf16/to_utf8   text in the library's UTF-16 form and back
 *   attrclient::create_client  GetFactory + CreateInstance in one call
 *   attrclient::open_file      a file object for a descriptor (POSIX) or HANDLE (Windows)
 *   attrclient::value, get_values, set_values   typed values of a file, many in one call
 *   attrclient::definitions    the definitions of a catalog as a range
 *
 * Every operation reports failure by its ResultCode; nothing here throws on
 * its own (the standard library's allocations may, as anywhere).
 * Requires C++17. The C view of attrclient.h stays the plain ABI.
 */
#ifndef ATTRCLIENT_ATTRCLIENT_HPP
#define ATTRCLIENT_ATTRCLIENT_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "attrclient.hpp needs C++17 or later; C callers include attrclient.h"
#endif

#include <attrclient/attrclient.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace attrclient {

// ---- identifiers ---------------------------------------------------------------

// interface_id<T>::value() is the identifier under which QueryInterface hands
// out T. Only the library's interfaces have one; IModuleHost is implemented by
// applications and has none.
template <class T>
struct interface_id;

#define ATTRCLIENT_INTERFACE_ID(Interface, Identifier)                     \
    template <>                                                           \
    struct interface_id<Interface> {                                      \
        static constexpr const ObjectIdentifier& value() noexcept { return Identifier; } \
    };
ATTRCLIENT_INTERFACE_ID(IComponent, IdComponent)
ATTRCLIENT_INTERFACE_ID(IClientFactory, IdClientFactory)
ATTRCLIENT_INTERFACE_ID(IAttrClient, IdAttrClient)
ATTRCLIENT_INTERFACE_ID(IAttrFile, IdAttrFile)
ATTRCLIENT_INTERFACE_ID(IAttrValueSet, IdAttrValueSet)
ATTRCLIENT_INTERFACE_ID(IAttrString, IdAttrString)
ATTRCLIENT_INTERFACE_ID(IAttrCatalog, IdAttrCatalog)
ATTRCLIENT_INTERFACE_ID(IAttrDefinition, IdAttrDefinition)
#undef ATTRCLIENT_INTERFACE_ID

template <class T, class = void>
struct has_interface_id : std::false_type {};
template <class T>
struct has_interface_id<T, std::void_t<decltype(interface_id<T>::value())>> : std::true_type {};
template <class T>
inline constexpr bool has_interface_id_v = has_interface_id<T>::value;

inline bool same_id(const ObjectIdentifier& a, const ObjectIdentifier& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// ---- ref<T> --------------------------------------------------------------------

// Holds at most one reference to an object of the library (or any object with
// the IComponent operations) and releases it when it goes.
//
//   ref<IAttrFile> file;
//   client->OpenFile(name, handle, file.put());        // out parameter
//   ref<IComponent> any = file;                         // AddRef
//   ref<IAttrFile> again;  any.query(again);            // QueryInterface
//   IAttrFile* raw = file.detach();                     // hand the reference on
//   file.attach(raw);                                   // take it back, no AddRef
template <class T>
class ref {
public:
    using element_type = T;

    ref() noexcept = default;
    ref(std::nullptr_t) noexcept {}
    // Shares the object: adds a reference of its own. attach() takes one over instead.
    explicit ref(T* object) noexcept : object_(object) { add(); }
    ref(const ref& other) noexcept : object_(other.object_) { add(); }
    ref(ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ref(const ref<U>& other) noexcept : object_(other.get()) {
        add();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ref(ref<U>&& other) noexcept : object_(other.detach()) {}
    ~ref() { reset(); }

    ref& operator=(const ref& other) noexcept {
        ref(other).swap(*this);
        return *this;
    }
    ref& operator=(ref&& other) noexcept {
        ref(std::move(other)).swap(*this);
        return *this;
    }
    ref& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Releases the held reference, if any.
    void reset() noexcept {
        T* old = object_;
        object_ = nullptr;
        if (old != nullptr) old->Release();
    }
    // Takes over a reference the caller owns, without AddRef.
    void attach(T* object) noexcept {
        reset();
        object_ = object;
    }
    // Gives up the reference without Release; the caller now owns it.
    [[nodiscard]] T* detach() noexcept {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    // The address for an out parameter (T**): what was held is released first.
    T** put() noexcept {
        reset();
        return &object_;
    }
    // The same, typed for the void** out parameters of QueryInterface and CreateInstance.
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    void swap(ref& other) noexcept { std::swap(object_, other.object_); }

    // Asks the object for interface U with QueryInterface. Without an object
    // the result is ATTR_E_COMPONENT_POINTER, as for a null pointer at the
    // component layer.
    template <class U>
    ResultCode query(ref<U>& out) const noexcept {
        static_assert(has_interface_id_v<U>, "no identifier is known for this interface");
        if (object_ == nullptr) {
            out.reset();
            return ATTR_E_COMPONENT_POINTER;
        }
        return object_->QueryInterface(&interface_id<U>::value(), out.put_void());
    }
    template <class U>
    ref<U> query() const noexcept {
        ref<U> out;
        query(out);
        return out;
    }

private:
    void add() const noexcept {
        if (object_ != nullptr) object_->AddRef();
    }

    T* object_ = nullptr;
};

template <class T, class U>
bool operator==(const ref<T>& a, const ref<U>& b) noexcept {
    return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const ref<T>& a, const ref<U>& b) noexcept {
    return a.get() != b.get();
}
template <class T>
bool operator==(const ref<T>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}
template <class T>
bool operator!=(const ref<T>& a, std::nullptr_t) noexcept {
    return a.get() != nullptr;
}

// Takes over a reference the caller owns (no AddRef).
template <class T>
ref<T> adopt(T* object) noexcept {
    ref<T> r;
    r.attach(object);
    return r;
}

// ---- result codes --------------------------------------------------------------

inline constexpr bool succeeded(ResultCode code) noexcept { return code >= 0; }
inline constexpr bool failed(ResultCode code) noexcept { return code < 0; }

enum class result_family {
    component,      // success and failures of the component layer (0x0001xxxx, 0x8001xxxx)
    method,         // 0 and 1 of the methods, and the general failures 0x8000400x
    system_error,   // 0x8007xxxx: a system error number in the low 16 bits
    driver_status,  // bit 28 set: a driver status passed on
    unknown,        // no code of this library
};

struct result_description {
    ResultCode code = 0;
    result_family family = result_family::unknown;
    std::string name;     // the macro of attrclient.h, or the conversion that made the code
    std::string meaning;  // one line
    // The system error number (system_error) or the driver status (driver_status); else 0.
    std::uint32_t detail = 0;
};

namespace detail {

struct named_code {
    ResultCode code;
    result_family family;
    const char* name;
    const char* meaning;
};

inline constexpr named_code kNamedCodes[] = {
    {ATTR_S_COMPONENT_OK, result_family::component, "ATTR_S_COMPONENT_OK",
     "success of a component-layer operation (GetFactory, QueryInterface, CreateInstance, Init)"},
    {ATTR_S_OK, result_family::method, "ATTR_S_OK", "success"},
    {ATTR_S_PARTIAL, result_family::method, "ATTR_S_PARTIAL",
     "partial success: the driver reported status 262, or a query reply never fitted"},
    {ATTR_E_NO_INTERFACE, result_family::component, "ATTR_E_NO_INTERFACE",
     "the object does not offer the interface asked for"},
    {ATTR_E_COMPONENT_OUT_OF_MEMORY, result_family::component, "ATTR_E_COMPONENT_OUT_OF_MEMORY",
     "no memory for a new factory or client object"},
    {ATTR_E_COMPONENT_POINTER, result_family::component, "ATTR_E_COMPONENT_POINTER",
     "invalid pointer at the component layer: a null out pointer or identifier, or a class "
     "identifier that GetFactory does not serve"},
    {ATTR_E_NOT_IMPLEMENTED, result_family::method, "ATTR_E_NOT_IMPLEMENTED", "the operation is not implemented"},
    {ATTR_E_FAIL, result_family::method, "ATTR_E_FAIL",
     "general failure: a definition with an empty name or owner, or a type outside 1 to 3"},
    {ATTR_E_ACCESS_DENIED, result_family::system_error, "ATTR_E_ACCESS_DENIED",
     "access denied: by the definition rules, or by the system (error 5)"},
    {ATTR_E_OUT_OF_MEMORY, result_family::system_error, "ATTR_E_OUT_OF_MEMORY",
     "out of memory, or a value of 65,536 bytes or more"},
    {ATTR_E_INVALID_ARG, result_family::system_error, "ATTR_E_INVALID_ARG", "invalid argument"},
    {ATTR_E_INVALID_NAME, result_family::system_error, "ATTR_E_INVALID_NAME",
     "invalid value name: longer than 12 UTF-16 units or beginning with \"$\""},
    {ATTR_E_MORE_DATA, result_family::system_error, "ATTR_E_MORE_DATA",
     "more data: the value or reply does not fit the space given"},
    {ATTR_E_NO_MORE_ITEMS, result_family::system_error, "ATTR_E_NO_MORE_ITEMS",
     "no more items: the enumeration has passed its last entry"},
    {ATTR_E_NO_DEVICE, result_family::system_error, "ATTR_E_NO_DEVICE",
     "the attribute device does not exist: the driver is not there"},
    {ATTR_E_NOT_FOUND, result_family::system_error, "ATTR_E_NOT_FOUND", "not found: no value of that name"},
    {ATTR_E_TYPE_MISMATCH, result_family::system_error, "ATTR_E_TYPE_MISMATCH",
     "type mismatch: the value has another type"},
    {ATTR_E_BAD_FORMAT, result_family::system_error, "ATTR_E_BAD_FORMAT", "the serialised bag is malformed"},
};

// System errors that the device calls commonly end with, beyond the named codes.
struct named_error {
    std::uint32_t error;
    const char* meaning;
};
inline constexpr named_error kSystemErrors[] = {
    {1, "invalid function: the device does not know the request"},
    {2, "file not found"},
    {3, "path not found"},
    {6, "invalid handle"},
    {31, "the device is not working: it failed the call or answered out of turn"},
    {50, "not supported"},
    {122, "the buffer given to the device is too small"},
    {1450, "no system resources: the driver serves no more connections, or none more of this user"},
    {1816, "not enough quota: this user's calls hold all the memory the driver allows a user"},
};

inline std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace detail

// The symbolic name and meaning of any result code. Codes that no table names
// are described by their family: ResultFromSystemError(e) for 0x8007xxxx,
// ResultFromDriverStatus(s) for codes with bit 28 set (a driver status gains
// that bit; it is reserved in driver statuses, so clearing it gives s back).
inline result_description describe(ResultCode code) {
    result_description d;
    d.code = code;
    const auto value = static_cast<std::uint32_t>(code);
    const bool system = (value & 0xFFFF0000u) == 0x80070000u;
    if (system) d.detail = value & 0xFFFFu;
    for (const detail::named_code& named : detail::kNamedCodes) {
        if (named.code == code) {
            d.family = named.family;
            d.name = named.name;
            d.meaning = named.meaning;
            return d;
        }
    }
    if (system) {
        d.family = result_family::system_error;
        d.name = "ResultFromSystemError(" + std::to_string(d.detail) + ")";
        d.meaning = "a system call failed with error " + std::to_string(d.detail);
        for (const detail::named_error& error : detail::kSystemErrors) {
            if (error.error == d.detail) {
                d.meaning += " (";
                d.meaning += error.meaning;
                d.meaning += ")";
            }
        }
        return d;
    }
    if ((value & 0x10000000u) != 0) {
        d.family = result_family::driver_status;
        d.detail = value & ~0x10000000u;
        d.name = "ResultFromDriverStatus(" + detail::hex32(d.detail) + ")";
        d.meaning = code < 0 ? "the driver failed the request with status " + detail::hex32(d.detail)
                             : "the driver reported the success status " + detail::hex32(d.detail);
        return d;
    }
    d.family = result_family::unknown;
    d.name = code < 0 ? "unknown failure" : "unknown success";
    d.meaning = "not a code of this library";
    return d;
}

// "ATTR_E_NO_DEVICE (0x80070287): the attribute device does not exist: ..."
inline std::string to_string(ResultCode code) {
    result_description d = describe(code);
    return d.name + " (" + detail::hex32(static_cast<std::uint32_t>(code)) + "): " + d.meaning;
}

// ---- UTF-16 text -----------------------------------------------------------------

// The library's text type: wchar_t on Windows, char16_t elsewhere.
using text = std::basic_string<attr_char16>;
using text_view = std::basic_string_view<attr_char16>;

namespace detail {

inline constexpr char32_t kReplacement = 0xFFFD;

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline void append_utf16(text& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<attr_char16>(c);
    } else {
        c -= 0x10000;
        out += static_cast<attr_char16>(0xD800 + (c >> 10));
        out += static_cast<attr_char16>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one scalar value at in[i], advancing i. A malformed sequence gives
// U+FFFD and advances past its longest valid beginning (at least one byte), as
// Unicode recommends, so one bad byte never swallows the good ones after it.
inline char32_t decode_utf8(std::string_view in, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int more;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= in.size()) return kReplacement;
        const unsigned char next = byte(i);
        if (next < low || next > high) return kReplacement;
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    return c;
}

}  // namespace detail

// UTF-8 to the library's UTF-16. Malformed input becomes U+FFFD; nothing is refused.
inline text to_utf16(std::string_view utf8) {
    text out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) detail::append_utf16(out, detail::decode_utf8(utf8, i));
    return out;
}

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
inline std::string to_utf8(text_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = static_cast<char16_t>(utf16[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
            const char32_t next = static_cast<char16_t>(utf16[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = detail::kReplacement;
        detail::append_utf8(out, c);
    }
    return out;
}

// A zero-terminated UTF-16 text; null gives "".
inline std::string to_utf8(const attr_char16* utf16) {
    return utf16 == nullptr ? std::string() : to_utf8(text_view(utf16));
}

// The text of a string object; null gives "".
inline std::string to_utf8(IAttrString* string) {
    if (string == nullptr) return std::string();
    const attr_char16* buffer = string->GetBuffer();
    const std::int64_t length = string->GetLength();
    if (buffer == nullptr || length <= 0) return std::string();
    return to_utf8(text_view(buffer, static_cast<std::size_t>(length)));
}
inline std::string to_utf8(const ref<IAttrString>& string) { return to_utf8(string.get()); }

// ---- starting ------------------------------------------------------------------

// Makes a client object: GetFactory with the class identifier, then
// CreateInstance. The factory is released again; the client lives on its own.
inline ResultCode create_client(ref<IAttrClient>& out) noexcept {
    out.reset();
    ref<IClientFactory> factory;
    ResultCode r = GetFactory(&ClassIdClientFactory, factory.put());
    if (failed(r)) return r;
    return factory->CreateInstance(&interface_id<IAttrClient>::value(), out.put_void());
}

// ---- files ---------------------------------------------------------------------

#if !defined(_WIN32)
// The handle the library takes for a file descriptor: the descriptor as an
// integer in a pointer-sized value.
inline AttrHandle handle_of(int descriptor) noexcept {
    return reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(descriptor));
}
#endif

// OpenFile (strict: a driver that answers with an unusable transaction id is a
// failure) under a client name given in UTF-8. On Windows `handle` is the
// file's HANDLE.
inline ResultCode open_file(IAttrClient* client, std::string_view clientName, AttrHandle handle,
                            ref<IAttrFile>& out) {
    out.reset();
    if (client == nullptr) return ATTR_E_INVALID_ARG;
    return client->OpenFileStrict(to_utf16(clientName).c_str(), handle, out.put());
}
#if !defined(_WIN32)
inline ResultCode open_file(IAttrClient* client, std::string_view clientName, int descriptor, ref<IAttrFile>& out) {
    return open_file(client, clientName, handle_of(descriptor), out);
}
#endif

// ---- typed values --------------------------------------------------------------

enum class value_type {
    none,    // no value: the file holds none of that name
    string,  // a string value (text); `utf8`
    qword,   // a qword value (unsigned 64-bit number); `number`
    binary,  // a binary value; `bytes`
    other,   // a value of a type that a value set does not read (dword, byte)
};

struct value {
    value_type type = value_type::none;
    std::string utf8;  // the text, in UTF-8
    std::uint64_t number = 0;
    std::vector<unsigned char> bytes;

    static value of_string(std::string_view content) {
        value v;
        v.type = value_type::string;
        v.utf8.assign(content.data(), content.size());
        return v;
    }
    static value of_qword(std::uint64_t qword) {
        value v;
        v.type = value_type::qword;
        v.number = qword;
        return v;
    }
    static value of_binary(const void* data, std::size_t size) {
        value v;
        v.type = value_type::binary;
        const auto* first = static_cast<const unsigned char*>(data);
        if (size != 0) v.bytes.assign(first, first + size);
        return v;
    }
    explicit operator bool() const noexcept { return type != value_type::none; }
};

struct named_value {
    std::string name;  // UTF-8
    attrclient::value value;
};

// The value `name` of a value set, whatever its type: each reader is asked in
// turn, since one of the wrong type answers ATTR_E_TYPE_MISMATCH. A name the
// set holds no value of gives ATTR_S_OK and value_type::none.
inline ResultCode read_value(IAttrValueSet* values, const attr_char16* name, value& out) {
    out = value();
    if (values == nullptr) return ATTR_E_INVALID_ARG;
    ResultCode r = values->GetQword(name, &out.number);
    if (r == ATTR_E_NOT_FOUND) return ATTR_S_OK;
    if (r != ATTR_E_TYPE_MISMATCH) {
        if (succeeded(r)) out.type = value_type::qword;
        return r;
    }
    ref<IAttrString> string;
    r = values->GetString(name, string.put());
    if (r != ATTR_E_TYPE_MISMATCH) {
        if (failed(r)) return r;
        out.type = value_type::string;
        out.utf8 = to_utf8(string);
        return r;
    }
    std::uint32_t size = 0;
    r = values->GetBinary(name, nullptr, &size);
    if (r != ATTR_E_TYPE_MISMATCH) {
        if (failed(r) && r != ATTR_E_MORE_DATA) return r;
        out.bytes.resize(size);
        r = size == 0 ? ATTR_S_OK : values->GetBinary(name, out.bytes.data(), &size);
        if (failed(r)) {
            out.bytes.clear();
            return r;
        }
        out.type = value_type::binary;
        return r;
    }
    out.type = value_type::other;
    return ATTR_S_OK;
}

// Sets `name` in a value set to `v` (string, qword or binary).
inline ResultCode write_value(IAttrValueSet* values, const attr_char16* name, const value& v) {
    if (values == nullptr) return ATTR_E_INVALID_ARG;
    switch (v.type) {
        case value_type::string: return values->SetString(name, to_utf16(v.utf8).c_str());
        case value_type::qword: return values->SetQword(name, v.number);
        case value_type::binary:
            // 65,536 bytes or more are no value; the size must not wrap on the way.
            if (v.bytes.size() > UINT32_MAX) return ATTR_E_OUT_OF_MEMORY;
            return values->SetBinary(name, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
        case value_type::none:
        case value_type::other: break;
    }
    return ATTR_E_INVALID_ARG;
}

// An empty value set of the file, to be filled and sent with Update: a query
// of no names asks the driver nothing and gives the entries that name the file.
inline ResultCode empty_value_set(IAttrFile* file, ref<IAttrValueSet>& out) {
    out.reset();
    if (file == nullptr) return ATTR_E_INVALID_ARG;
    return file->QueryStrict(0, nullptr, 0, out.put());
}

// The values of `names` (UTF-8) in one query. Each comes back in `out` in the
// order asked, value_type::none where the file holds none. The result is the
// query's (ATTR_S_PARTIAL when some are absent), or the first read that failed.
// A driver that fails the query yet answers with the values it could read
// (a file copied with its attributes, whose values are still the original's)
// gives its negative result, and `out` holds those values, value_type::none
// for the rest.
inline ResultCode get_values(IAttrFile* file, const std::vector<std::string>& names, std::vector<named_value>& out) {
    out.clear();
    if (file == nullptr) return ATTR_E_INVALID_ARG;
    if (names.empty()) return ATTR_S_OK;
    if (names.size() > UINT32_MAX) return ATTR_E_INVALID_ARG;
    std::vector<text> texts;
    std::vector<const attr_char16*> pointers;
    texts.reserve(names.size());
    for (const std::string& name : names) texts.push_back(to_utf16(name));
    for (const text& name : texts) pointers.push_back(name.c_str());
    ref<IAttrValueSet> values;
    // Query, not QueryStrict: the value set comes with a negative result too.
    const ResultCode queried = file->Query(static_cast<std::uint32_t>(pointers.size()), pointers.data(), 0, values.put());
    if (!values) return failed(queried) ? queried : ATTR_E_FAIL;
    std::vector<named_value> found(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        found[i].name = names[i];
        const ResultCode r = read_value(values.get(), pointers[i], found[i].value);
        if (failed(r)) return r;
    }
    out = std::move(found);
    return queried;
}

// One value; value_type::none when the file holds none.
inline ResultCode get_value(IAttrFile* file, std::string_view name, value& out) {
    out = value();
    std::vector<named_value> found;
    const ResultCode r = get_values(file, {std::string(name)}, found);
    if (succeeded(r) && !found.empty()) out = std::move(found[0].value);
    return r;
}

// Writes every value in one update (update flags `flags`, 0 for plain
// writing); a value of the same name is replaced.
inline ResultCode set_values(IAttrFile* file, const std::vector<named_value>& values, std::uint32_t flags = 0) {
    ref<IAttrValueSet> set;
    ResultCode r = empty_value_set(file, set);
    if (failed(r)) return r;
    for (const named_value& entry : values) {
        r = write_value(set.get(), to_utf16(entry.name).c_str(), entry.value);
        if (failed(r)) return r;
    }
    return file->Update(set.get(), flags);
}

inline ResultCode set_value(IAttrFile* file, std::string_view name, const value& v) {
    return set_values(file, {named_value{std::string(name), v}});
}

// ---- definitions ---------------------------------------------------------------

// The definitions of a catalog, in the driver's order, as a range:
//
//   auto all = attrclient::definitions(catalog.get());
//   for (const ref<IAttrDefinition>& definition : all) { ... }
//   if (attrclient::failed(all.result())) { ... }   // what ended the walk early
//
// The walk ends at the last definition (result ATTR_S_OK) or at the first
// failure of NextDefinition (its code).
class definition_range {
public:
    explicit definition_range(IAttrCatalog* catalog) noexcept : catalog_(catalog) {}

    class iterator {
    public:
        using value_type = ref<IAttrDefinition>;
        using difference_type = std::ptrdiff_t;
        using reference = const ref<IAttrDefinition>&;
        using pointer = const ref<IAttrDefinition>*;
        using iterator_category = std::input_iterator_tag;

        iterator() noexcept = default;
        reference operator*() const noexcept { return current_; }
        pointer operator->() const noexcept { return &current_; }
        iterator& operator++() noexcept {
            advance();
            return *this;
        }
        bool operator==(const iterator& other) const noexcept { return current_.get() == other.current_.get(); }
        bool operator!=(const iterator& other) const noexcept { return !(*this == other); }

    private:
        friend class definition_range;
        explicit iterator(definition_range* range) noexcept : range_(range) { advance(); }
        void advance() noexcept {
            if (range_ == nullptr) return;
            ref<IAttrDefinition> next;
            const ResultCode r = range_->catalog_ == nullptr
                                     ? ATTR_E_INVALID_ARG
                                     : range_->catalog_->NextDefinition(current_.get(), next.put());
            current_ = std::move(next);
            if (failed(r) || !current_) {
                range_->result_ = r == ATTR_E_NO_MORE_ITEMS ? ATTR_S_OK : (failed(r) ? r : ATTR_E_FAIL);
                current_.reset();
                range_ = nullptr;
            }
        }

        definition_range* range_ = nullptr;
        ref<IAttrDefinition> current_;
    };

    iterator begin() noexcept {
        result_ = ATTR_S_OK;
        return iterator(this);
    }
    iterator end() noexcept { return iterator(); }
    // ATTR_S_OK once the walk has passed the last definition; else the
    // failure that ended it.
    ResultCode result() const noexcept { return result_; }

private:
    IAttrCatalog* catalog_;
    ResultCode result_ = ATTR_S_OK;
};

inline definition_range definitions(IAttrCatalog* catalog) noexcept { return definition_range(catalog); }

}  // namespace attrclient

#endif  // ATTRCLIENT_ATTRCLIENT_HPP
