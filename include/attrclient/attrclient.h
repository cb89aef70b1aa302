/*
 * attrclient: client library of the file attribute driver.
 *
 * One header for C and C++. In C++ every interface is an abstract struct of
 * pure virtual operations (no virtual destructor, no overloads), so its table
 * matches the slot order below on every compiler of the platform. In C every
 * interface is `struct { const XxxVtbl* lpVtbl; }` and the tables list every
 * slot, the host slots included.
 *
 * UTF-16 text is `wchar_t` on Windows and `char16_t` elsewhere (attr_char16).
 * ATTR_TEXT("...") makes a literal of it; outside Windows that takes C11 or
 * C++ (u"" literals), while the rest of the header is C99 as well.
 */
#ifndef ATTRCLIENT_ATTRCLIENT_H
#define ATTRCLIENT_ATTRCLIENT_H

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#if !defined(_WIN32)
#include <uchar.h>
#endif
#endif

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t attr_char16;
/* On 32-bit x86 a C++ method without this marking would by default take its object in a register,
   while the C tables pass self as an ordinary first argument. Marking both views the same way lets
   one object serve C and C++ callers. */
#define ATTR_CALL __stdcall
/* A UTF-16 literal of the platform's text type: ATTR_TEXT("name"). */
#define ATTR_TEXT(s) L##s
#else
/* In C this is a typedef from <uchar.h>, but in C++ char16_t is a type of its own, so a uint16_t
   pointer does not convert to it without a cast. */
typedef char16_t attr_char16;
#define ATTR_CALL
/* The prefix is pasted on before the argument is expanded, so the argument has to be a literal
   itself: ATTR_TEXT("Title") gives u"Title", while a macro NAME passed here would give the single
   token uNAME. */
#define ATTR_TEXT(s) u##s
#endif

/* A system handle: HANDLE on Windows, a file descriptor (as an integer in a
 * pointer-sized value) elsewhere. */
typedef void* AttrHandle;

/* Negative means failure. */
typedef int32_t ResultCode;

/* The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, the layout of a Windows
   GUID, so two identifiers can be compared byte by byte. */
typedef struct ObjectIdentifier {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} ObjectIdentifier;

/* Result codes. In C++ without an old-style cast, so that they compile
 * warning-free under -Wold-style-cast. */
#ifdef __cplusplus
#define ATTR_RESULT(value) static_cast<ResultCode>(value)
#else
/* The constants above 0x7FFFFFFF are unsigned in C and must become negative for the sign test to
   see a failure: 0x80070057 is 2147942487 as written and -2147024809 as a ResultCode. The outer
   parentheses keep the cast together inside a larger expression. */
#define ATTR_RESULT(value) ((ResultCode)(value))
#endif
/* Positive (65536), so it passes a sign test as success but is not equal to ATTR_S_OK. Callers
   should test r < 0 rather than compare with zero. */
#define ATTR_S_COMPONENT_OK ATTR_RESULT(0x00010000)
#define ATTR_S_OK ATTR_RESULT(0)
#define ATTR_S_PARTIAL ATTR_RESULT(1)
#define ATTR_E_NO_INTERFACE ATTR_RESULT(0x80010200)
/* A different value from ATTR_E_OUT_OF_MEMORY below; code that singles out memory failures has to
   compare with both. */
#define ATTR_E_COMPONENT_OUT_OF_MEMORY ATTR_RESULT(0x80010201)
#define ATTR_E_COMPONENT_POINTER ATTR_RESULT(0x80010203)
#define ATTR_E_NOT_IMPLEMENTED ATTR_RESULT(0x80004001)
#define ATTR_E_FAIL ATTR_RESULT(0x80004005)
/* From here on, codes that start with 0x8007 carry a Windows system error in their low 16 bits, in
   the way of HRESULT_FROM_WIN32: 0x80070005 is error 5, access denied, and 0x8007000E is error 14,
   out of memory. */
#define ATTR_E_ACCESS_DENIED ATTR_RESULT(0x80070005)
#define ATTR_E_OUT_OF_MEMORY ATTR_RESULT(0x8007000E)
#define ATTR_E_INVALID_ARG ATTR_RESULT(0x80070057)
#define ATTR_E_INVALID_NAME ATTR_RESULT(0x8007007B)
/* 0xEA is 234, ERROR_MORE_DATA, the error that the driver's status table pairs with its
   buffer-overflow warning. */
#define ATTR_E_MORE_DATA ATTR_RESULT(0x800700EA)
#define ATTR_E_NO_MORE_ITEMS ATTR_RESULT(0x80070103)
#define ATTR_E_NO_DEVICE ATTR_RESULT(0x80070287)
#define ATTR_E_NOT_FOUND ATTR_RESULT(0x80070490)
#define ATTR_E_TYPE_MISMATCH ATTR_RESULT(0x8007065D)
#define ATTR_E_BAD_FORMAT ATTR_RESULT(0x800706F8)

#ifdef __cplusplus
/* The eleven numbers fill the fields in order, the last eight going to Data4. The definition
   brings its own semicolon, so the uses below have none. Being inline, each identifier is one
   object for the whole C++ program, however many sources include the header. */
#define ATTR_ID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    inline constexpr ObjectIdentifier name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
#else
/* C has no inline variables, so each source that includes the header gets its own static copy. The
   same identifier then has different addresses in different sources: compare the contents, not the
   pointers. */
#define ATTR_ID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    static const ObjectIdentifier name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
#endif

ATTR_ID(IdComponent, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
ATTR_ID(ClassIdClientFactory, 0x7D583EDC, 0x2726, 0x42B9, 0xB0, 0x64, 0x6B, 0xBC, 0x25, 0xE5, 0xB7, 0x9C)
ATTR_ID(IdClientFactory, 0x00000001, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
ATTR_ID(IdClientFactoryAlt, 0xAE9A53F3, 0xAF14, 0x4C9D, 0xA2, 0x6E, 0x77, 0xB5, 0xD2, 0x87, 0xA9, 0xCF)
ATTR_ID(IdAttrClient, 0x1AC5683D, 0x0733, 0x460C, 0x8F, 0x56, 0x96, 0xAD, 0xD5, 0x8C, 0xCC, 0xAA)
ATTR_ID(IdAttrClientAlt, 0xCA9BA50A, 0x5B48, 0x4E1B, 0xBC, 0x3E, 0x65, 0xE7, 0xE0, 0x8A, 0x21, 0x63)
ATTR_ID(IdAttrFile, 0x85DB4BFC, 0x5671, 0x4A35, 0xB3, 0x1F, 0x5F, 0x09, 0x94, 0xE4, 0x4B, 0xC8)
ATTR_ID(IdAttrFileAlt, 0x5622EFFA, 0xEA11, 0x4BC9, 0xA2, 0x74, 0xF2, 0xE4, 0x49, 0xC3, 0xF6, 0x9B)
ATTR_ID(IdAttrCatalog, 0x47585AB7, 0xD880, 0x483C, 0x98, 0x10, 0x68, 0x50, 0x22, 0x59, 0x2C, 0xC0)
ATTR_ID(IdAttrDefinition, 0x375CACF9, 0x29C9, 0x4421, 0xB9, 0x8D, 0x92, 0x96, 0x31, 0x11, 0xC8, 0x6C)
ATTR_ID(IdAttrValueSet, 0x5C26539A, 0xA51D, 0x4A15, 0x85, 0xDE, 0x0F, 0x25, 0xD7, 0x84, 0xB9, 0x91)
ATTR_ID(IdAttrImpl, 0x46A06F20, 0x39E8, 0x482B, 0x80, 0xD3, 0x0A, 0xE2, 0x3C, 0xC0, 0x42, 0xE1)
ATTR_ID(IdAttrString, 0x3F05A321, 0x43B7, 0x4578, 0x93, 0xC8, 0xCD, 0xC5, 0xF6, 0x4A, 0x14, 0x9A)

#undef ATTR_ID

#ifdef __cplusplus

/* The objects are released through Release, never deleted through an
 * interface: the destructor is protected, and not virtual, which would add a
 * slot to every table. */
#define ATTR_INTERFACE_END(Interface) \
protected:                           \
    ~Interface() = default;

struct IComponent {
    /* The three operations here take positions 0 to 2 of each table, as the other interfaces
       derive from this one. The first operation an interface adds is therefore at position 3. */
    virtual ResultCode ATTR_CALL QueryInterface(const ObjectIdentifier* id, void** out) = 0;
    virtual int64_t ATTR_CALL AddRef() = 0;
    /* Gives up one reference; the caller must not use its pointer afterwards. The C example
       releases each object it got through an out parameter once, on its failure paths too. */
    virtual int64_t ATTR_CALL Release() = 0;
    /* Has to stay last in the struct: it switches the access to protected, so an operation
       declared after it could not be called from outside. It also makes a delete through the
       interface a compile error. */
    ATTR_INTERFACE_END(IComponent)
};

/* Supplied by the application. The library calls positions 1, 2, 9 and 10 only. */
struct IModuleHost : IComponent {
    /* The six reserved operations hold positions 3 to 8. A host still has to define them, since
       they are pure virtual, and removing one would move the two notifications below away from the
       positions the library calls. */
    virtual ResultCode ATTR_CALL HostReserved3() = 0;
    virtual ResultCode ATTR_CALL HostReserved4() = 0;
    virtual ResultCode ATTR_CALL HostReserved5() = 0;
    virtual ResultCode ATTR_CALL HostReserved6() = 0;
    virtual ResultCode ATTR_CALL HostReserved7() = 0;
    virtual ResultCode ATTR_CALL HostReserved8() = 0;
    /* Position 9, counting QueryInterface as 0; OnObjectInit after it is position 10. */
    virtual ResultCode ATTR_CALL OnObjectFinalRelease(void* module) = 0;
    virtual ResultCode ATTR_CALL OnObjectInit(void* module, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IModuleHost)
};

/* The interfaces name each other before they are defined: IAttrClient hands out an IAttrFile, and
   IAttrCatalog an IAttrDefinition, both of which come later. */
struct IAttrString;
struct IAttrValueSet;
struct IAttrFile;
struct IAttrDefinition;
struct IAttrCatalog;

struct IClientFactory : IComponent {
    /* The identifier decides what the untyped out pointer receives, and the compiler cannot check
       the pair. With IdAttrClient, the variable behind out must be an IAttrClient pointer, as in
       the C example. */
    virtual ResultCode ATTR_CALL CreateInstance(const ObjectIdentifier* id, void** out) = 0;
    /* Has a name of its own instead of overloading CreateInstance, because compilers may place
       overloaded virtuals in the table in an order other than the declared one. */
    virtual ResultCode ATTR_CALL CreateInstanceWithHost(const ObjectIdentifier* id, void** out,
                                                        IModuleHost* host) = 0;
    ATTR_INTERFACE_END(IClientFactory)
};

struct IAttrClient : IComponent {
    /* The handle stays the caller's to close. Both examples keep it open until the file and the
       client are released, and close it after that. */
    virtual ResultCode ATTR_CALL OpenFileStrict(const attr_char16* clientName, AttrHandle file,
                                                IAttrFile** out) = 0;
    /* Has the same signature as OpenFileStrict, so exchanging the two declarations would compile
       without a warning and silently route callers to the other operation. */
    virtual ResultCode ATTR_CALL OpenFile(const attr_char16* clientName, AttrHandle file,
                                          IAttrFile** out) = 0;
    /* Takes no file handle: definitions are kept under the client name, not in one file. */
    virtual ResultCode ATTR_CALL OpenCatalog(const attr_char16* clientName, IAttrCatalog** out) = 0;
    /* These three host operations close the table of each interface from here on, in this order. A
       new operation put before them would shift them for programs already built. */
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrClient)
};

struct IAttrFile : IComponent {
    /* The array holds count pointers to names. A count of 0 with a null array is accepted and is
       how the C example gets an empty value set to fill. */
    virtual ResultCode ATTR_CALL QueryStrict(uint32_t count, const attr_char16* const* names,
                                             uint32_t flags, IAttrValueSet** out) = 0;
    /* Start with a null pointer in out and release what it holds after a failure as well; code
       written for QueryStrict, which returns at once on a negative result, would leak the set
       here. */
    virtual ResultCode ATTR_CALL Query(uint32_t count, const attr_char16* const* names,
                                       uint32_t flags, IAttrValueSet** out) = 0;
    /* Leaves the caller's reference to the set alone: the C example releases the set after this
       call whether it succeeded or not. Success may be a positive result. */
    virtual ResultCode ATTR_CALL Update(IAttrValueSet* values, uint32_t flags) = 0;
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrFile)
};

struct IAttrValueSet : IComponent {
    /* The result is a C++ bool, so the C table must use the bool of <stdbool.h>. Declared as int
       there, it could read bytes that the callee never set. */
    virtual bool ATTR_CALL Exists(const attr_char16* name) = 0;
    /* The size goes in as the buffer's capacity and comes out as the value's length. For the
       examples' six-byte Thumb, a first call with no buffer and size 0 sets it to 6, and a second
       call with size 6 copies the bytes. Check the new size against the real buffer before that
       second call, as it no longer holds the capacity. */
    virtual ResultCode ATTR_CALL GetBinary(const attr_char16* name, void* buffer, uint32_t* size) = 0;
    /* Hands out a string object, not bare text; the caller releases it when done. */
    virtual ResultCode ATTR_CALL GetString(const attr_char16* name, IAttrString** out) = 0;
    virtual ResultCode ATTR_CALL GetQword(const attr_char16* name, uint64_t* out) = 0;
    virtual ResultCode ATTR_CALL SetBinary(const attr_char16* name, const void* data, uint32_t size) = 0;
    virtual ResultCode ATTR_CALL SetString(const attr_char16* name, const attr_char16* text) = 0;
    virtual ResultCode ATTR_CALL SetQword(const attr_char16* name, uint64_t value) = 0;
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrValueSet)
};

struct IAttrString : IComponent {
    virtual void ATTR_CALL Empty() = 0;
    virtual int32_t ATTR_CALL GetCharSize() = 0;
    /* Counts UTF-16 units, not bytes: "Title" gives 5. It is the bound for indexing what GetBuffer
       returns. */
    virtual int64_t ATTR_CALL GetLength() = 0;
    virtual int32_t ATTR_CALL GetReserved() = 0;
    /* The unsupported operations are there for their positions: with three of them here, GetBuffer
       is at position 10. Dropping one would make existing callers of GetBuffer land on another
       operation. */
    virtual bool ATTR_CALL Unsupported1(void* ignored) = 0;
    virtual bool ATTR_CALL Unsupported2(void* ignored) = 0;
    virtual bool ATTR_CALL Unsupported3(void* ignored) = 0;
    /* The caller does not free this text. Use it while still holding a reference to the string, as
       the C example does by printing before its Release. */
    virtual const attr_char16* ATTR_CALL GetBuffer() = 0;
    virtual bool ATTR_CALL Unsupported4(void* ignored) = 0;
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrString)
};

struct IAttrCatalog : IComponent {
    virtual ResultCode ATTR_CALL CreateDefinition(IAttrDefinition** out) = 0;
    virtual ResultCode ATTR_CALL OpenDefinition(const attr_char16* name, IAttrDefinition** out) = 0;
    virtual ResultCode ATTR_CALL OpenDefinitionWithAccessCheck(const attr_char16* name,
                                                               IAttrDefinition** out) = 0;
    virtual ResultCode ATTR_CALL ReservedDefinitionOperation(IAttrDefinition* definition) = 0;
    /* The previous definition must still be alive during the call and remains the caller's to
       release afterwards. With two definitions A and B the walk takes three calls: null gives A, A
       gives B, and B gives ATTR_E_NO_MORE_ITEMS. */
    virtual ResultCode ATTR_CALL NextDefinition(IAttrDefinition* previous, IAttrDefinition** out) = 0;
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrCatalog)
};

/* The setters prepare the definition and Commit stores it: the examples set name, type,
   description and owner first, and report the definition as stored only after Commit succeeds. */
struct IAttrDefinition : IComponent {
    virtual ResultCode ATTR_CALL GetType(int32_t* out) = 0;
    virtual ResultCode ATTR_CALL SetType(int32_t type) = 0;
    virtual ResultCode ATTR_CALL GetFlags(uint32_t* out) = 0;
    virtual ResultCode ATTR_CALL SetFlags(uint32_t flags) = 0;
    virtual ResultCode ATTR_CALL GetName(IAttrString** out) = 0;
    virtual ResultCode ATTR_CALL SetName(const attr_char16* text) = 0;
    virtual ResultCode ATTR_CALL GetDescription(IAttrString** out) = 0;
    virtual ResultCode ATTR_CALL SetDescription(const attr_char16* text) = 0;
    virtual ResultCode ATTR_CALL GetOwner(IAttrString** out) = 0;
    virtual ResultCode ATTR_CALL SetOwner(const attr_char16* text) = 0;
    /* Gives two results, the text as an object to release and a flag that belongs to it;
       SetProvider takes the same pair. */
    virtual ResultCode ATTR_CALL GetProvider(IAttrString** out, uint32_t* providerFlag) = 0;
    virtual ResultCode ATTR_CALL SetProvider(const attr_char16* text, uint32_t providerFlag) = 0;
    virtual ResultCode ATTR_CALL Commit() = 0;
    virtual IModuleHost* ATTR_CALL GetHost() = 0;
    virtual void ATTR_CALL SetHost(IModuleHost* host) = 0;
    virtual ResultCode ATTR_CALL Init(IModuleHost* host, void* context1, void* context2) = 0;
    ATTR_INTERFACE_END(IAttrDefinition)
};

#undef ATTR_INTERFACE_END

extern "C" {
#else /* C view */

/* C needs these names up front because each table mentions its interface as self, while the
   interface's struct in turn points to the table. */
typedef struct IComponent IComponent;
typedef struct IModuleHost IModuleHost;
typedef struct IClientFactory IClientFactory;
typedef struct IAttrClient IAttrClient;
typedef struct IAttrFile IAttrFile;
typedef struct IAttrValueSet IAttrValueSet;
typedef struct IAttrString IAttrString;
typedef struct IAttrCatalog IAttrCatalog;
typedef struct IAttrDefinition IAttrDefinition;

/* C has no inheritance, so the three root operations are written into each table by this macro,
   with self typed for that interface. Self is the object pointer that C++ passes as this. */
#define ATTR_ROOT_SLOTS(Self)                                                                  \
    ResultCode(ATTR_CALL* QueryInterface)(Self * self, const ObjectIdentifier* id, void** out); \
    int64_t(ATTR_CALL* AddRef)(Self * self);                                                    \
    int64_t(ATTR_CALL* Release)(Self * self);

#define ATTR_HOST_SLOTS(Self)                                     \
    IModuleHost*(ATTR_CALL * GetHost)(Self * self);               \
    void(ATTR_CALL* SetHost)(Self * self, IModuleHost * host);    \
    ResultCode(ATTR_CALL* Init)(Self * self, IModuleHost * host, void* context1, void* context2);

typedef struct IComponentVtbl {
    ATTR_ROOT_SLOTS(IComponent)
} IComponentVtbl;
/* A C++ object with virtual operations begins with the pointer to its table, and this struct
   describes just that word. C code therefore uses such objects through pointers and never copies
   or creates one by this type. */
struct IComponent {
    const IComponentVtbl* lpVtbl;
};

/* An application that supplies its host from C fills in this table, all eleven entries in this
   order, and points lpVtbl at it. */
typedef struct IModuleHostVtbl {
    ATTR_ROOT_SLOTS(IModuleHost)
    ResultCode(ATTR_CALL* HostReserved3)(IModuleHost* self);
    ResultCode(ATTR_CALL* HostReserved4)(IModuleHost* self);
    ResultCode(ATTR_CALL* HostReserved5)(IModuleHost* self);
    ResultCode(ATTR_CALL* HostReserved6)(IModuleHost* self);
    ResultCode(ATTR_CALL* HostReserved7)(IModuleHost* self);
    ResultCode(ATTR_CALL* HostReserved8)(IModuleHost* self);
    ResultCode(ATTR_CALL* OnObjectFinalRelease)(IModuleHost* self, void* module);
    ResultCode(ATTR_CALL* OnObjectInit)(IModuleHost* self, void* module, void* context1, void* context2);
} IModuleHostVtbl;
struct IModuleHost {
    const IModuleHostVtbl* lpVtbl;
};

typedef struct IClientFactoryVtbl {
    ATTR_ROOT_SLOTS(IClientFactory)
    ResultCode(ATTR_CALL* CreateInstance)(IClientFactory* self, const ObjectIdentifier* id, void** out);
    ResultCode(ATTR_CALL* CreateInstanceWithHost)(IClientFactory* self, const ObjectIdentifier* id,
                                                  void** out, IModuleHost* host);
} IClientFactoryVtbl;
struct IClientFactory {
    const IClientFactoryVtbl* lpVtbl;
};

typedef struct IAttrClientVtbl {
    ATTR_ROOT_SLOTS(IAttrClient)
    ResultCode(ATTR_CALL* OpenFileStrict)(IAttrClient* self, const attr_char16* clientName,
                                          AttrHandle file, IAttrFile** out);
    ResultCode(ATTR_CALL* OpenFile)(IAttrClient* self, const attr_char16* clientName, AttrHandle file,
                                    IAttrFile** out);
    ResultCode(ATTR_CALL* OpenCatalog)(IAttrClient* self, const attr_char16* clientName,
                                       IAttrCatalog** out);
    ATTR_HOST_SLOTS(IAttrClient)
} IAttrClientVtbl;
struct IAttrClient {
    const IAttrClientVtbl* lpVtbl;
};

/* The order must match the C++ struct entry for entry: QueryStrict 3, Query 4, Update 5, then the
   host operations 6 to 8. The compiler does not compare the two views, so a change to one has to
   be made in the other by hand. */
typedef struct IAttrFileVtbl {
    ATTR_ROOT_SLOTS(IAttrFile)
    ResultCode(ATTR_CALL* QueryStrict)(IAttrFile* self, uint32_t count, const attr_char16* const* names,
                                       uint32_t flags, IAttrValueSet** out);
    ResultCode(ATTR_CALL* Query)(IAttrFile* self, uint32_t count, const attr_char16* const* names,
                                 uint32_t flags, IAttrValueSet** out);
    ResultCode(ATTR_CALL* Update)(IAttrFile* self, IAttrValueSet* values, uint32_t flags);
    ATTR_HOST_SLOTS(IAttrFile)
} IAttrFileVtbl;
struct IAttrFile {
    const IAttrFileVtbl* lpVtbl;
};

typedef struct IAttrValueSetVtbl {
    ATTR_ROOT_SLOTS(IAttrValueSet)
    bool(ATTR_CALL* Exists)(IAttrValueSet* self, const attr_char16* name);
    ResultCode(ATTR_CALL* GetBinary)(IAttrValueSet* self, const attr_char16* name, void* buffer,
                                     uint32_t* size);
    ResultCode(ATTR_CALL* GetString)(IAttrValueSet* self, const attr_char16* name, IAttrString** out);
    ResultCode(ATTR_CALL* GetQword)(IAttrValueSet* self, const attr_char16* name, uint64_t* out);
    ResultCode(ATTR_CALL* SetBinary)(IAttrValueSet* self, const attr_char16* name, const void* data,
                                     uint32_t size);
    ResultCode(ATTR_CALL* SetString)(IAttrValueSet* self, const attr_char16* name,
                                     const attr_char16* text);
    ResultCode(ATTR_CALL* SetQword)(IAttrValueSet* self, const attr_char16* name, uint64_t value);
    ATTR_HOST_SLOTS(IAttrValueSet)
} IAttrValueSetVtbl;
struct IAttrValueSet {
    const IAttrValueSetVtbl* lpVtbl;
};

typedef struct IAttrStringVtbl {
    ATTR_ROOT_SLOTS(IAttrString)
    void(ATTR_CALL* Empty)(IAttrString* self);
    int32_t(ATTR_CALL* GetCharSize)(IAttrString* self);
    int64_t(ATTR_CALL* GetLength)(IAttrString* self);
    int32_t(ATTR_CALL* GetReserved)(IAttrString* self);
    bool(ATTR_CALL* Unsupported1)(IAttrString* self, void* ignored);
    bool(ATTR_CALL* Unsupported2)(IAttrString* self, void* ignored);
    bool(ATTR_CALL* Unsupported3)(IAttrString* self, void* ignored);
    const attr_char16*(ATTR_CALL* GetBuffer)(IAttrString* self);
    bool(ATTR_CALL* Unsupported4)(IAttrString* self, void* ignored);
    ATTR_HOST_SLOTS(IAttrString)
} IAttrStringVtbl;
struct IAttrString {
    const IAttrStringVtbl* lpVtbl;
};

typedef struct IAttrCatalogVtbl {
    ATTR_ROOT_SLOTS(IAttrCatalog)
    ResultCode(ATTR_CALL* CreateDefinition)(IAttrCatalog* self, IAttrDefinition** out);
    ResultCode(ATTR_CALL* OpenDefinition)(IAttrCatalog* self, const attr_char16* name,
                                          IAttrDefinition** out);
    ResultCode(ATTR_CALL* OpenDefinitionWithAccessCheck)(IAttrCatalog* self, const attr_char16* name,
                                                         IAttrDefinition** out);
    ResultCode(ATTR_CALL* ReservedDefinitionOperation)(IAttrCatalog* self, IAttrDefinition* definition);
    ResultCode(ATTR_CALL* NextDefinition)(IAttrCatalog* self, IAttrDefinition* previous,
                                          IAttrDefinition** out);
    ATTR_HOST_SLOTS(IAttrCatalog)
} IAttrCatalogVtbl;
struct IAttrCatalog {
    const IAttrCatalogVtbl* lpVtbl;
};

/* The longest table: its own operations run from GetType at position 3 to Commit at 15, and the
   host operations end it at 18. */
typedef struct IAttrDefinitionVtbl {
    ATTR_ROOT_SLOTS(IAttrDefinition)
    ResultCode(ATTR_CALL* GetType)(IAttrDefinition* self, int32_t* out);
    ResultCode(ATTR_CALL* SetType)(IAttrDefinition* self, int32_t type);
    ResultCode(ATTR_CALL* GetFlags)(IAttrDefinition* self, uint32_t* out);
    ResultCode(ATTR_CALL* SetFlags)(IAttrDefinition* self, uint32_t flags);
    ResultCode(ATTR_CALL* GetName)(IAttrDefinition* self, IAttrString** out);
    ResultCode(ATTR_CALL* SetName)(IAttrDefinition* self, const attr_char16* text);
    ResultCode(ATTR_CALL* GetDescription)(IAttrDefinition* self, IAttrString** out);
    ResultCode(ATTR_CALL* SetDescription)(IAttrDefinition* self, const attr_char16* text);
    ResultCode(ATTR_CALL* GetOwner)(IAttrDefinition* self, IAttrString** out);
    ResultCode(ATTR_CALL* SetOwner)(IAttrDefinition* self, const attr_char16* text);
    ResultCode(ATTR_CALL* GetProvider)(IAttrDefinition* self, IAttrString** out, uint32_t* providerFlag);
    ResultCode(ATTR_CALL* SetProvider)(IAttrDefinition* self, const attr_char16* text,
                                       uint32_t providerFlag);
    ResultCode(ATTR_CALL* Commit)(IAttrDefinition* self);
    ATTR_HOST_SLOTS(IAttrDefinition)
} IAttrDefinitionVtbl;
struct IAttrDefinition {
    const IAttrDefinitionVtbl* lpVtbl;
};

#undef ATTR_ROOT_SLOTS
#undef ATTR_HOST_SLOTS

#endif /* C view */

/* The two exports. */
ResultCode ATTR_CALL GetFactory(const ObjectIdentifier* classId, IClientFactory** out);
/* Ask after the last Release: the examples take a count other than 0 at that point as a leak, and
   0 as leave to unload the library. */
int32_t ATTR_CALL GetObjectCount(void);

/* For programs that look the exports up at run time. The types must follow the declarations above,
   calling convention included, because a looked-up address is cast to them unchecked. */
typedef ResultCode(ATTR_CALL* GetFactoryFn)(const ObjectIdentifier* classId, IClientFactory** out);
typedef int32_t(ATTR_CALL* GetObjectCountFn)(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ATTRCLIENT_ATTRCLIENT_H */
