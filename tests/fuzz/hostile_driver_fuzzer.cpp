// Fuzz target for the client objects behind a hostile driver. The input
// chooses a sequence of public operations and, through the hostile system
// (hostile_driver_system.h), every answer of the device, every failing
// allocation and every failing open or duplication. After each operation:
//   - its result is one the operation may give (hostile_driver_results.h), and
//     it made no more device calls than it may;
//   - out variables were written only on success, but for the null that
//     QueryInterface and the factory's creation store, and the value set that
//     Query hands out with a driver's failure status;
//   - an out-of-memory result comes from a failed allocation, and a failed
//     allocation never ends in success.
// Once everything is released, GetObjectCount is back at its start, no block
// is left allocated, no handle open, and the host holds no reference.
#include "fuzz_check.h"
#include "hostile_driver_input.h"
#include "hostile_driver_results.h"
#include "hostile_driver_system.h"

#include "../support/test_host.h"

#include <attrclient/attrclient.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace attrclient::fuzz {
namespace {

using Text16 = std::basic_string<attr_char16>;

// Stands in a caller's out variable: whatever the library must leave alone
// still holds it afterwards. Never dereferenced.
template <class T>
T* Sentinel() {
    // Not null and not an object, so a variable left alone can be told from one that was set to
    // null and from one that received a real pointer.
    return reinterpret_cast<T*>(std::uintptr_t{0x5E5E'5E5E'5E50});
}
constexpr std::uint64_t kScalarSentinel = 0x5E5E'5E5E'5E5E'5E5Eu;

const attr_char16* const kClientNames[] = {ATTR_TEXT("client"), ATTR_TEXT("app"), ATTR_TEXT(""), nullptr};
// Null and the empty string are among the names, and "a" stands beside "A" so that names differing
// in case alone meet in one value set. The short list makes repeats within one Query likely.
const attr_char16* const kValueNames[] = {
    ATTR_TEXT("a"),     ATTR_TEXT("b"),      ATTR_TEXT("color"), ATTR_TEXT("abcdefghijkl"), ATTR_TEXT("abcdefghijklm"),
    ATTR_TEXT("$TxnId"), ATTR_TEXT(""),      nullptr,            ATTR_TEXT("A"),            ATTR_TEXT("size"),
};
const attr_char16* const kDefinitionNames[] = {
    ATTR_TEXT("color"), ATTR_TEXT("size"), nullptr, ATTR_TEXT(""), ATTR_TEXT("$AttrName"), ATTR_TEXT("abcdefghijklm"),
    ATTR_TEXT("abcdefghijklmnopqrstuvwxyz0123456789ABCD"),
};
const attr_char16* const kTexts[] = {
    ATTR_TEXT(""), ATTR_TEXT("app"), ATTR_TEXT("App"), ATTR_TEXT("owner"), ATTR_TEXT("a\\b"), nullptr,
    ATTR_TEXT("color"), ATTR_TEXT("abcdefghijkl"), ATTR_TEXT("abcdefghijklm"), ATTR_TEXT("$x"),
};
// The first handle does not fit in 32 bits, so it is changed if it passes through a narrower type.
// The last two must be refused by OpenFile before the device is called.
const AttrHandle kFileHandles[] = {
    reinterpret_cast<AttrHandle>(std::uintptr_t{0x1'2345'6789}),
    reinterpret_cast<AttrHandle>(std::uintptr_t{0x40}),
    nullptr,
    platform::InvalidHandle(),
};
// Values on both sides of the mask 0x1F that SetProperty checks: 0x0A and 0x1F lie inside it,
// while 0x20, 0x40 and 0xFFFFFFFF have bits outside and must be refused.
constexpr std::uint32_t kFlagValues[] = {0, 1, 2, 3, 8, 0x0A, 0x1F, 0x20, 0x40, 0xFFFFFFFF};

enum class Kind { Factory, Client, File, ValueSet, Catalog, Definition };

struct Identity {
    const ObjectIdentifier* first;
    const ObjectIdentifier* second;
};
// Gives the identifiers an object must answer besides IdComponent. Value sets, catalogs and
// definitions share IdAttrImpl, so an answer to that one does not tell the three apart. References
// uses this table to predict each QueryInterface result.
Identity IdentityOf(Kind kind) {
    switch (kind) {
    case Kind::Factory: return {&IdClientFactory, &IdClientFactoryAlt};
    case Kind::Client: return {&IdAttrClient, &IdAttrClientAlt};
    case Kind::File: return {&IdAttrFile, &IdAttrFileAlt};
    case Kind::ValueSet: return {&IdAttrValueSet, &IdAttrImpl};
    case Kind::Catalog: return {&IdAttrCatalog, &IdAttrImpl};
    case Kind::Definition: return {&IdAttrDefinition, &IdAttrImpl};
    }
    return {&IdComponent, nullptr};
}

const ObjectIdentifier* const kIdentifiers[] = {
    &IdComponent,   &ClassIdClientFactory, &IdClientFactory, &IdClientFactoryAlt, &IdAttrClient,
    &IdAttrClientAlt, &IdAttrFile,         &IdAttrFileAlt,   &IdAttrCatalog,      &IdAttrDefinition,
    &IdAttrValueSet, &IdAttrImpl,          &IdAttrString,    nullptr,
};

// Compares by content, and null equals nothing, not even another null. A null identifier drawn
// from kIdentifiers therefore never counts as one that an object answers.
bool Same(const ObjectIdentifier* a, const ObjectIdentifier* b) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof *a) == 0;
}

// Prints the operation and its result before stopping, which a plain FUZZ_CHECK on the rule would
// not show.
[[noreturn]] void Refuse(Operation operation, ResultCode r) {
    std::fprintf(stderr, "operation %d gave 0x%08X, which it may not give\n", static_cast<int>(operation),
                 static_cast<unsigned>(r));
    std::abort();
}

// Reads a string object handed out and gives it up.
void ConsumeString(IAttrString* string) {
    FUZZ_CHECK(string != nullptr && string != Sentinel<IAttrString>());
    const std::int64_t length = string->GetLength();
    FUZZ_CHECK(length >= 0 && string->GetCharSize() == 2 && string->GetReserved() == 0);
    const attr_char16* units = string->GetBuffer();
    FUZZ_CHECK(units != nullptr);
    std::uint32_t sum = 0;
    // Touches each unit up to the length, so that under a memory checker a buffer shorter than the
    // reported length stops the run here.
    for (std::int64_t i = 0; i < length; ++i) sum += units[i];
    FUZZ_CHECK(units[length] == 0);
    (void)sum;
    // The count must drop to 0: a string object handed out has the caller as its sole owner, so
    // nothing else may have kept a reference.
    FUZZ_CHECK(string->Release() == 0);
}

// Holds the objects created so far in a few slots and plays operations on them. Each filled slot
// owns one reference. An operation picks its slots from the input and does nothing if the object
// it needs is absent, so any byte sequence is a valid scene. Results pass through Run, and new
// objects go into slots through Put.
class Scene {
public:
    Scene(FuzzInput& in, HostileSystem& sys, testing::TestHost& host) : in_(in), sys_(sys), host_(host) {}

    void Play() {
        SetTracing();
        // Stops at 256 steps even if input remains, which bounds the time that a long input can
        // take.
        for (int step = 0; step < 256 && !in_.exhausted(); ++step) Step();
        sys_.FailAllocation(0, false);
    }

    // Gives up every reference in one of two orders. With parentsFirst, the factory, clients,
    // catalogs and files go before the definitions and value sets, so the latter must outlive the
    // caller's references to what they came from. Otherwise children go first. The second half may
    // run over slots already released, because Release leaves null behind.
    void ReleaseAll() {
        const bool parentsFirst = in_.Bit();
        if (parentsFirst) {
            Release(factory_);
            for (auto& c : clients_) Release(c);
            for (auto& c : catalogs_) Release(c);
            for (auto& f : files_) Release(f);
        }
        for (auto& d : definitions_) Release(d);
        for (auto& s : sets_) Release(s);
        for (auto& f : files_) Release(f);
        for (auto& c : catalogs_) Release(c);
        for (auto& c : clients_) Release(c);
        Release(factory_);
    }

private:
    struct Outcome {
        ResultCode r;
        HostileSystem::OperationCounts counts;
    };

    // Makes one public call between BeginOperation and EndOperation, so that the counts belong to
    // that call alone, then holds the result against the operation's rule. Callers add the checks
    // that depend on their arguments. The call must be made once and inside the lambda, or its
    // device calls and failed allocations go uncounted.
    template <class F>
    Outcome Run(Operation operation, F&& call, bool mayRunOutByItself = false) {
        sys_.BeginOperation();
        const ResultCode r = call();
        const HostileSystem::OperationCounts counts = sys_.EndOperation();
        const Rule& rule = RuleOf(operation);
        if (!Allowed(rule, r)) Refuse(operation, r);
        FUZZ_CHECK(counts.deviceCalls <= rule.maxDeviceCalls);
        FUZZ_CHECK(counts.deviceOpens <= 1);
        // An out-of-memory result needs a failed allocation in this same call. Callers set
        // mayRunOutByItself where the arguments alone may lead to that result.
        if (r == kOutOfMemory || r == kComponentOutOfMemory) FUZZ_CHECK(counts.allocationFailures > 0 || mayRunOutByItself);
        // A failed allocation is never swallowed.
        if (counts.allocationFailures > 0) FUZZ_CHECK(Failed(r));
        return {r, counts};
    }

    // Takes the slot by reference and clears it, which makes a second release of the same slot
    // harmless. The count returned need not be 0, since other objects may still hold references.
    template <class T>
    static void Release(T*& object) {
        if (object != nullptr) FUZZ_CHECK(object->Release() >= 0);
        object = nullptr;
    }
    // Moves the caller's reference into the slot without an AddRef. What the slot held before is
    // released first, so a full slot never leaks its object.
    template <class T>
    static void Put(T*& slot, T* object) {
        Release(slot);
        slot = object;
    }
    // Returns the slot itself, not a copy, so the result can be read as an argument or filled by
    // Put. Each call draws from the input again: two calls in one operation may name different
    // slots, and the slot may be empty.
    template <class T, std::size_t N>
    T*& SlotOf(T* (&slots)[N]) {
        return slots[in_.Below(N)];
    }
    // An out variable that holds the sentinel, or (now and then) a null out pointer.
    template <class T>
    T** OutOrNull(T*& variable) {
        // The variable gets the sentinel even when a null pointer is returned, so CheckHandedOut
        // can compare it in both cases. This replaces the null that callers initialize it with.
        variable = Sentinel<T>();
        return in_.Below(16) == 0 ? nullptr : &variable;
    }

    // A new object handed out on success, nothing touched on failure.
    template <class T>
    void CheckHandedOut(ResultCode r, T* out, T** outPointer) {
        // Success with a null out pointer is itself a failure of the check, so callers need not
        // test that case again unless they expect one particular result.
        if (Succeeded(r)) {
            FUZZ_CHECK(outPointer != nullptr && out != nullptr && out != Sentinel<T>());
        } else {
            FUZZ_CHECK(out == Sentinel<T>());
        }
    }

    // One number from the input selects the operation. Cases 18 to 20 call no object: they arrange
    // a failure that a later operation meets, and that operation then has to report it properly.
    // Changing the number or order of the cases gives a stored input another meaning.
    void Step() {
        switch (in_.Below(22)) {
        case 0: MakeFactory(); break;
        case 1: CreateClient(); break;
        case 2: OpenFile(); break;
        case 3: Query(); break;
        case 4: ReadValue(); break;
        case 5: WriteValue(); break;
        case 6: Update(); break;
        case 7: OpenCatalog(); break;
        case 8: CreateDefinition(); break;
        case 9: OpenDefinition(); break;
        case 10: NextDefinition(); break;
        case 11: GetProperty(); break;
        case 12: SetProperty(); break;
        case 13: Commit(); break;
        case 14: Reserved(); break;
        case 15: ReleaseOne(); break;
        case 16: References(); break;
        case 17: Hosts(); break;
        case 18: sys_.FailNextOpen(in_.Bit() ? platform::kErrorFileNotFound : in_.Pick(kInjectedErrors)); break;
        case 19: sys_.FailNextDuplicate(in_.Pick(kInjectedErrors)); break;
        case 20: FailAllocation(); break;
        default: SetTracing(); break;
        }
    }

    void SetTracing() {
        // Drawn in a statement of its own. C++ leaves the order in which arguments are evaluated
        // open, so two draws in one call could make the same input play differently from one
        // compiler to another.
        const bool on = in_.Bit();
        sys_.SetTracing(on, static_cast<std::uint8_t>(in_.Below(6)));
    }
    void FailAllocation() {
        const std::uint32_t n = in_.Byte();
        sys_.FailAllocation(n, in_.Bit());
    }

    // --- factory and client ----------------------------------------------

    void MakeFactory() {
        // A wrong class identifier and a null out pointer must give the same result,
        // kComponentPointer, and unlike CreateInstance this call leaves the out variable untouched
        // on failure.
        const bool right = in_.Below(8) != 0;
        IClientFactory* out = Sentinel<IClientFactory>();
        IClientFactory** outPointer = in_.Below(16) == 0 ? nullptr : &out;
        const Outcome o = Run(Operation::GetFactory,
                              [&] { return GetFactory(right ? &ClassIdClientFactory : &IdAttrClient, outPointer); });
        CheckHandedOut(o.r, out, outPointer);
        if (!right || outPointer == nullptr) FUZZ_CHECK(o.r == kComponentPointer);
        if (Succeeded(o.r)) Put(factory_, out);
    }

    // Creates a client with or without a host. The expected result follows entirely from the
    // arguments and the failed allocations: a null out pointer gives kComponentPointer, and
    // otherwise success comes exactly when the identifier is one of three and no allocation
    // failed.
    void CreateClient() {
        if (factory_ == nullptr) return;
        const ObjectIdentifier* id = in_.Pick(kIdentifiers);
        const bool withHost = in_.Bit();
        void* out = Sentinel<void>();
        void** outPointer = in_.Below(16) == 0 ? nullptr : &out;
        // Taken before the call, so that a creation which fails after taking a reference to the
        // host is noticed at once and not only at the end of the run.
        const std::int64_t hostRefs = host_.refs;
        const Outcome o = Run(Operation::CreateInstance, [&] {
            return withHost ? factory_->CreateInstanceWithHost(id, outPointer, &host_)
                            : factory_->CreateInstance(id, outPointer);
        });
        if (outPointer == nullptr) {
            FUZZ_CHECK(o.r == kComponentPointer);
            return;
        }
        const bool answers = Same(id, &IdComponent) || Same(id, &IdAttrClient) || Same(id, &IdAttrClientAlt);
        FUZZ_CHECK((o.r == kComponentOk) == (answers && o.counts.allocationFailures == 0));
        if (Failed(o.r)) {
            FUZZ_CHECK(out == nullptr && host_.refs == hostRefs);  // null stored first; the host untouched
            return;
        }
        // Whichever of the three identifiers was asked for, the pointer is taken for an
        // IAttrClient, so all of them must give that same interface.
        auto* client = static_cast<IAttrClient*>(out);
        FUZZ_CHECK(client->GetHost() == (withHost ? &host_ : nullptr));
        Put(SlotOf(clients_), client);
    }

    // --- values ----------------------------------------------------------

    void OpenFile() {
        IAttrClient* client = SlotOf(clients_);
        if (client == nullptr) return;
        const attr_char16* name = in_.Pick(kClientNames);
        const AttrHandle handle = in_.Pick(kFileHandles);
        const bool strict = in_.Bit();
        IAttrFile* out = nullptr;
        IAttrFile** outPointer = OutOrNull(out);
        const Outcome o = Run(Operation::OpenFile, [&] {
            return strict ? client->OpenFileStrict(name, handle, outPointer) : client->OpenFile(name, handle, outPointer);
        });
        CheckHandedOut(o.r, out, outPointer);
        // Bad arguments must win over everything else: the result is kInvalidArg even if an
        // allocation failure or a failing open is waiting, and the device is not reached.
        if (name == nullptr || handle == nullptr || handle == platform::InvalidHandle() || outPointer == nullptr) {
            FUZZ_CHECK(o.r == kInvalidArg && o.counts.deviceCalls == 0);
        }
        if (Succeeded(o.r)) {
            // Other success codes are refused here. A positive status from the driver must not
            // come through as the result of an open.
            FUZZ_CHECK(o.r == kOk);
            Put(SlotOf(files_), out);
        }
    }

    // Asks a file for up to four values. The names may be null, empty or repeated, and the list
    // itself may be null while the count is not 0. Whether a failure hands out a value set depends
    // on which of the two query methods was called.
    void Query() {
        IAttrFile* file = SlotOf(files_);
        if (file == nullptr) return;
        static constexpr std::uint32_t kCounts[] = {0, 1, 2, 3, 4};
        const std::uint32_t count = in_.Pick(kCounts);
        const attr_char16* names[4] = {};
        for (std::uint32_t i = 0; i < count; ++i) names[i] = in_.Pick(kValueNames);
        const bool noNames = in_.Below(8) == 0;
        const std::uint32_t flags = in_.U32();
        const bool strict = in_.Bit();
        IAttrValueSet* out = nullptr;
        IAttrValueSet** outPointer = OutOrNull(out);
        const Outcome o = Run(Operation::Query, [&] {
            const attr_char16* const* list = noNames ? nullptr : names;
            return strict ? file->QueryStrict(count, list, flags, outPointer) : file->Query(count, list, flags, outPointer);
        });
        if (outPointer == nullptr) {
            FUZZ_CHECK(o.r == kInvalidArg);
            return;
        }
        // With no names there is nothing to ask the driver, so an empty value set comes back
        // without a device call, and only a failed allocation can prevent that.
        if (count == 0) FUZZ_CHECK(o.counts.deviceCalls == 0 && (o.r == kOk || o.r == kOutOfMemory));
        // The value set is made before the names are looked at.
        if (count != 0 && noNames) FUZZ_CHECK(o.r == kInvalidArg || o.r == kOutOfMemory);
        // Query alone hands its value set out with a driver's failure status too.
        const bool handedOut = Succeeded(o.r) || (!strict && IsDriverStatus(o.r));
        // A value set that comes with a failure status still belongs to the caller. It goes into a
        // slot like any other; dropped here, it would show up as a live block at the end.
        if (handedOut) {
            FUZZ_CHECK(out != nullptr && out != Sentinel<IAttrValueSet>());
            Put(SlotOf(sets_), out);
        } else {
            FUZZ_CHECK(out == Sentinel<IAttrValueSet>());
        }
    }

    void ReadValue() {
        IAttrValueSet* set = SlotOf(sets_);
        if (set == nullptr) return;
        const attr_char16* name = in_.Pick(kValueNames);
        switch (in_.Below(4)) {
        // Called outside Run and with its answer ignored, so this exercises the lookup itself,
        // null and empty names included.
        case 0: set->Exists(name); break;
        case 1: {
            static constexpr std::uint32_t kRooms[] = {0, 1, 3, 16, 100, 2100, 70000};
            const std::uint32_t room = in_.Pick(kRooms);
            const bool nullBuffer = in_.Below(4) == 0;
            const bool nullSize = in_.Below(16) == 0;
            // One guard byte beyond the room offered. With a room of 3 the buffer has 4 bytes;
            // after a value of 2 bytes, index 2 must still be 0xEE, and after one of 3 bytes,
            // index 3.
            std::vector<std::uint8_t> buffer(room + 1, 0xEE);
            std::uint32_t size = room;
            const Outcome o = Run(Operation::GetBinary, [&] {
                return set->GetBinary(name, nullBuffer ? nullptr : buffer.data(), nullSize ? nullptr : &size);
            });
            // A null buffer is allowed only together with a room of 0, which is how a caller asks
            // for the size.
            if (nullSize || (nullBuffer && room != 0)) FUZZ_CHECK(Failed(o.r));
            if (o.r == kOk) {
                FUZZ_CHECK(size <= room && buffer[size] == 0xEE);
            } else if (o.r == kMoreData) {
                // The size needed is reported and no byte is written: a value that does not fit is
                // not delivered in part.
                FUZZ_CHECK(size > room);
                for (std::uint8_t b : buffer) FUZZ_CHECK(b == 0xEE);
            } else {
                // Any other result leaves the caller's size as it was, so the size changes only
                // with kOk or kMoreData.
                FUZZ_CHECK(size == room);
            }
            break;
        }
        case 2: {
            IAttrString* out = nullptr;
            IAttrString** outPointer = OutOrNull(out);
            const Outcome o = Run(Operation::GetString, [&] { return set->GetString(name, outPointer); });
            CheckHandedOut(o.r, out, outPointer);
            if (outPointer == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
            if (Succeeded(o.r)) ConsumeString(out);
            break;
        }
        default: {
            std::uint64_t value = kScalarSentinel;
            const bool nullOut = in_.Below(16) == 0;
            const Outcome o = Run(Operation::GetQword, [&] { return set->GetQword(name, nullOut ? nullptr : &value); });
            if (Failed(o.r)) FUZZ_CHECK(value == kScalarSentinel);
            if (nullOut) FUZZ_CHECK(Failed(o.r));
            break;
        }
        }
    }

    void WriteValue() {
        IAttrValueSet* set = SlotOf(sets_);
        if (set == nullptr) return;
        const attr_char16* name = in_.Pick(kValueNames);
        switch (in_.Below(3)) {
        case 0: {
            // The sizes sit around the 16-bit limit: 65535 is the largest that 16 bits can count,
            // and 65536 is the first beyond it.
            static constexpr std::uint32_t kSizes[] = {0, 1, 3, 100, 2100, 65535, 65536, 70000};
            const std::uint32_t size = in_.Pick(kSizes);
            const bool nullData = in_.Below(6) == 0;
            std::vector<std::uint8_t> data(size, static_cast<std::uint8_t>(in_.Byte()));
            // From 65536 bytes up, SetBinary may report out of memory although no allocation
            // failed, which the last argument tells Run to accept. Below that size the usual rule
            // holds.
            const Outcome o = Run(
                Operation::SetValue, [&] { return set->SetBinary(name, nullData ? nullptr : data.data(), size); },
                size >= 65536);
            if (nullData && size != 0) FUZZ_CHECK(o.r == kInvalidArg);
            break;
        }
        case 1: {
            const bool longText = in_.Below(16) == 0;
            Text16 text;
            // The two lengths straddle the same limit in bytes: 32767 units take 65534 bytes, and
            // 32768 take 65536. Unlike SetBinary above, SetString gets no allowance here, so an
            // out-of-memory result still needs a failed allocation.
            if (longText) text.assign(in_.Bit() ? 32767 : 32768, ATTR_TEXT('x'));
            const attr_char16* value = longText ? text.c_str() : in_.Pick(kTexts);
            const Outcome o = Run(Operation::SetValue, [&] { return set->SetString(name, value); });
            if (value == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
            break;
        }
        default: Run(Operation::SetValue, [&] { return set->SetQword(name, in_.U32()); }); break;
        }
    }

    // Passes Update a value set or, in three cases of six, an object of another kind cast to one.
    // The library has to recognize the foreign object and refuse it before any device call. An
    // empty slot yields null, which must be refused in the same way.
    void Update() {
        IAttrFile* file = SlotOf(files_);
        if (file == nullptr) return;
        IAttrValueSet* argument = nullptr;
        bool valueSet = false;
        switch (in_.Below(6)) {
        case 0: argument = reinterpret_cast<IAttrValueSet*>(SlotOf(catalogs_)); break;
        case 1: argument = reinterpret_cast<IAttrValueSet*>(SlotOf(definitions_)); break;
        case 2: argument = reinterpret_cast<IAttrValueSet*>(SlotOf(files_)); break;
        default:
            argument = SlotOf(sets_);
            valueSet = true;
            break;
        }
        const std::uint32_t flags = in_.U32();
        const Outcome o = Run(Operation::Update, [&] { return file->Update(argument, flags); });
        if (!valueSet || argument == nullptr) FUZZ_CHECK(o.r == kInvalidArg && o.counts.deviceCalls == 0);
    }

    // --- definitions -----------------------------------------------------

    void OpenCatalog() {
        IAttrClient* client = SlotOf(clients_);
        if (client == nullptr) return;
        const attr_char16* name = in_.Pick(kClientNames);
        IAttrCatalog* out = nullptr;
        IAttrCatalog** outPointer = OutOrNull(out);
        const Outcome o = Run(Operation::OpenCatalog, [&] { return client->OpenCatalog(name, outPointer); });
        CheckHandedOut(o.r, out, outPointer);
        if (name == nullptr || outPointer == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
        if (Succeeded(o.r)) Put(SlotOf(catalogs_), out);
    }

    void CreateDefinition() {
        IAttrCatalog* catalog = SlotOf(catalogs_);
        if (catalog == nullptr) return;
        IAttrDefinition* out = nullptr;
        IAttrDefinition** outPointer = OutOrNull(out);
        // Takes no name, so its result depends on the out pointer and the allocations.
        // CheckHandedOut covers the null out pointer, as success would then fail its check.
        const Outcome o = Run(Operation::CreateDefinition, [&] { return catalog->CreateDefinition(outPointer); });
        CheckHandedOut(o.r, out, outPointer);
        if (Succeeded(o.r)) Put(SlotOf(definitions_), out);
    }

    void OpenDefinition() {
        IAttrCatalog* catalog = SlotOf(catalogs_);
        if (catalog == nullptr) return;
        const attr_char16* name = in_.Pick(kDefinitionNames);
        const bool checked = in_.Bit();
        IAttrDefinition* out = nullptr;
        IAttrDefinition** outPointer = OutOrNull(out);
        // The two ways of opening have rules of their own, so the operation given to Run must
        // match the method that is called.
        const Outcome o = Run(checked ? Operation::OpenDefinitionWithAccessCheck : Operation::OpenDefinition, [&] {
            return checked ? catalog->OpenDefinitionWithAccessCheck(name, outPointer)
                           : catalog->OpenDefinition(name, outPointer);
        });
        CheckHandedOut(o.r, out, outPointer);
        if (name == nullptr || outPointer == nullptr) FUZZ_CHECK(o.r == kInvalidArg && o.counts.deviceCalls == 0);
        if (Succeeded(o.r)) Put(SlotOf(definitions_), out);
    }

    // Starts a walk when previous is null, and otherwise continues from a definition. Value sets
    // and catalogs are also passed in its place. The default case can pick an empty slot, which
    // starts a walk as case 0 does.
    void NextDefinition() {
        IAttrCatalog* catalog = SlotOf(catalogs_);
        if (catalog == nullptr) return;
        IAttrDefinition* previous = nullptr;
        bool foreign = false;
        switch (in_.Below(6)) {
        case 0: break;
        case 1:
            previous = reinterpret_cast<IAttrDefinition*>(SlotOf(sets_));
            // An empty slot gives null, and null is a valid start, so only a real object of the
            // wrong kind counts as foreign.
            foreign = previous != nullptr;
            break;
        case 2:
            previous = reinterpret_cast<IAttrDefinition*>(SlotOf(catalogs_));
            foreign = previous != nullptr;
            break;
        default: previous = SlotOf(definitions_); break;
        }
        IAttrDefinition* out = nullptr;
        IAttrDefinition** outPointer = OutOrNull(out);
        const Outcome o = Run(Operation::NextDefinition, [&] { return catalog->NextDefinition(previous, outPointer); });
        CheckHandedOut(o.r, out, outPointer);
        if (foreign || outPointer == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
        // Only the start of a walk may reach the device. Going on from a definition has to work
        // from what was fetched at the start.
        if (previous != nullptr) FUZZ_CHECK(o.counts.deviceCalls == 0);
        // Runs before Put, while out is still held by this method. WalkEnds takes a reference of
        // its own, so the one that Put stores is left intact.
        if (Succeeded(o.r) && previous == nullptr) WalkEnds(catalog, out);
        if (Succeeded(o.r)) Put(SlotOf(definitions_), out);
    }

    // A walk from a start ends within as many steps as the list has entries,
    // whatever names the driver's list repeats.
    void WalkEnds(IAttrCatalog* catalog, IAttrDefinition* first) {
        static constexpr int kMostSteps = 16;  // the replies hold fewer entries
        // The loop releases every definition it leaves, the first included. Without this reference
        // it would give up the one that belongs to the caller.
        first->AddRef();
        IAttrDefinition* at = first;
        // Counts calls, not entries: a list of three definitions takes two calls that succeed and
        // a third that fails and ends the walk. A list that led back to an earlier entry would
        // reach the limit and stop the run.
        for (int step = 0;; ++step) {
            FUZZ_CHECK(step < kMostSteps);
            IAttrDefinition* next = Sentinel<IAttrDefinition>();
            const Outcome o = Run(Operation::NextDefinition, [&] { return catalog->NextDefinition(at, &next); });
            CheckHandedOut(o.r, next, &next);
            FUZZ_CHECK(o.counts.deviceCalls == 0);
            // Released only after the next definition has been fetched from it, since at is the
            // argument of that call.
            at->Release();
            // Any failure ends the walk, be it the end of the list or a failed allocation. Run has
            // already checked that the result is allowed, and next still holds the sentinel, so
            // there is nothing to release.
            if (Failed(o.r)) break;
            at = next;
        }
    }

    // Reads one of six properties: the name, two numbers or three texts. The name has a rule of
    // its own in Run, while the other five share one.
    void GetProperty() {
        IAttrDefinition* d = SlotOf(definitions_);
        if (d == nullptr) return;
        const std::size_t which = in_.Below(6);
        if (which == 0) {
            IAttrString* out = nullptr;
            IAttrString** outPointer = OutOrNull(out);
            const Outcome o = Run(Operation::GetName, [&] { return d->GetName(outPointer); });
            CheckHandedOut(o.r, out, outPointer);
            if (Succeeded(o.r)) ConsumeString(out);
            return;
        }
        if (which <= 2) {  // the numbers
            std::uint32_t value = 0x5E5E5E5E;
            const Outcome o = Run(Operation::GetProperty, [&] {
                return which == 1 ? d->GetType(reinterpret_cast<std::int32_t*>(&value)) : d->GetFlags(&value);
            });
            if (Failed(o.r)) FUZZ_CHECK(value == 0x5E5E5E5E);
            // Only the type is checked for having been written. The flags have no such check, so a
            // value equal to the sentinel is accepted for them.
            if (which == 1 && Succeeded(o.r)) FUZZ_CHECK(value != 0x5E5E5E5E);
            return;
        }
        IAttrString* out = nullptr;
        IAttrString** outPointer = OutOrNull(out);
        std::uint32_t flag = 0x5E5E5E5E;
        const Outcome o = Run(Operation::GetProperty, [&] {
            switch (which) {
            case 3: return d->GetDescription(outPointer);
            case 4: return d->GetOwner(outPointer);
            default: return d->GetProvider(outPointer, &flag);
            }
        });
        CheckHandedOut(o.r, out, outPointer);
        if (outPointer == nullptr) FUZZ_CHECK(Failed(o.r));
        // The provider flag is written once the parse has succeeded, before the
        // string's out pointer is looked at and its string object is made.
        const bool failedAfterFlag = (o.r == kInvalidArg && outPointer == nullptr) || o.r == kOutOfMemory;
        // Only GetProvider receives the flag, so for the other two texts it must be unchanged in
        // any case. For the provider it may already be written if the failure came after the
        // parse.
        if (Failed(o.r) && !(which == 5 && failedAfterFlag)) FUZZ_CHECK(flag == 0x5E5E5E5E);
        if (Succeeded(o.r)) ConsumeString(out);
    }

    // Changes one property of a definition in memory or has the change refused. The text is drawn
    // before the case is chosen, so it uses up input even when a number is set.
    void SetProperty() {
        IAttrDefinition* d = SlotOf(definitions_);
        if (d == nullptr) return;
        const attr_char16* text = in_.Pick(kTexts);
        switch (in_.Below(6)) {
        case 0: Run(Operation::SetType, [&] { return d->SetType(static_cast<std::int32_t>(in_.Below(8))); }); break;
        case 1: {
            const std::uint32_t flags = in_.Pick(kFlagValues);
            const Outcome o = Run(Operation::SetFlags, [&] { return d->SetFlags(flags); });
            // One direction only: bits above the low five must be refused, while flags within 0x1F
            // are held to the operation's rule alone. For example 0x20 & ~0x1F is 0x20, so it must
            // fail.
            if ((flags & ~0x1Fu) != 0) FUZZ_CHECK(o.r == kInvalidArg);
            break;
        }
        case 2: {
            const Outcome o = Run(Operation::SetName, [&] { return d->SetName(text); });
            if (text == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
            break;
        }
        // A null description or owner is not held to one result here, unlike a null name or
        // provider; the rule for SetText decides what may come back.
        case 3: Run(Operation::SetText, [&] { return d->SetDescription(text); }); break;
        case 4: Run(Operation::SetText, [&] { return d->SetOwner(text); }); break;
        default: {
            // Draws 0, 1 or 2, of which 2 must be refused whatever the text is.
            const std::uint32_t flag = static_cast<std::uint32_t>(in_.Below(3));
            const Outcome o = Run(Operation::SetText, [&] { return d->SetProvider(text, flag); });
            if (text == nullptr || flag > 1) FUZZ_CHECK(o.r == kInvalidArg);
            break;
        }
        }
    }

    void Commit() {
        IAttrDefinition* d = SlotOf(definitions_);
        if (d == nullptr) return;
        // The result depends on what was set before and on the driver's answer, so it is checked
        // against the operation's rule and the call limits only.
        Run(Operation::Commit, [&] { return d->Commit(); });
    }

    void Reserved() {
        IAttrCatalog* catalog = SlotOf(catalogs_);
        if (catalog == nullptr) return;
        IAttrDefinition* d = SlotOf(definitions_);
        const Outcome o = Run(Operation::ReservedDefinitionOperation, [&] { return catalog->ReservedDefinitionOperation(d); });
        if (d == nullptr) FUZZ_CHECK(o.r == kInvalidArg);
    }

    // --- references and hosts --------------------------------------------

    struct Held {
        Kind kind;
        IComponent* object;
        IComponent** slot;
    };

    template <class T, std::size_t N>
    void Collect(std::vector<Held>& all, Kind kind, T* (&slots)[N]) {
        // Walks by reference, because the address stored must be that of the slot in the scene.
        // The cast treats a slot of any interface type as one of IComponent pointers, so both must
        // have the same representation.
        for (T*& s : slots)
            if (s != nullptr) all.push_back({kind, s, reinterpret_cast<IComponent**>(&s)});
    }
    // Gathers the filled slots anew on each call and picks among them, so no draw is lost on an
    // empty slot. When nothing is held it returns false and leaves held unset, so callers must
    // return at once.
    bool PickHeld(Held& held) {
        std::vector<Held> all;
        if (factory_ != nullptr) all.push_back({Kind::Factory, factory_, reinterpret_cast<IComponent**>(&factory_)});
        Collect(all, Kind::Client, clients_);
        Collect(all, Kind::File, files_);
        Collect(all, Kind::ValueSet, sets_);
        Collect(all, Kind::Catalog, catalogs_);
        Collect(all, Kind::Definition, definitions_);
        if (all.empty()) return false;
        held = all[in_.Below(all.size())];
        return true;
    }

    // Drops a reference in the middle of a scene, in any order. A client may go while its files
    // are still in use, and later operations on those files must keep working.
    void ReleaseOne() {
        Held held;
        if (!PickHeld(held)) return;
        FUZZ_CHECK(held.object->Release() >= 0);
        *held.slot = nullptr;
    }

    // Follows the count exactly. With one reference at first, AddRef gives 2, an answered
    // QueryInterface makes it 3, the Release after it gives 2 again, and the last Release gives 1.
    void References() {
        Held held;
        if (!PickHeld(held)) return;
        IComponent* object = held.object;
        const std::int64_t up = object->AddRef();
        FUZZ_CHECK(up >= 2);
        const ObjectIdentifier* id = in_.Pick(kIdentifiers);
        void* out = Sentinel<void>();
        void** outPointer = in_.Below(16) == 0 ? nullptr : &out;
        const Outcome o = Run(Operation::QueryInterface, [&] { return object->QueryInterface(id, outPointer); });
        const Identity identity = IdentityOf(held.kind);
        const bool answers = Same(id, &IdComponent) || Same(id, identity.first) || Same(id, identity.second);
        if (outPointer == nullptr || id == nullptr) {
            // Null arguments leave the variable untouched, whereas an identifier that is not
            // answered stores null. The two refusals differ in their result too.
            FUZZ_CHECK(o.r == kComponentPointer && out == Sentinel<void>());
        } else if (answers) {
            // Each identifier that is answered must give the very pointer it was asked on, not
            // another interface of the same object.
            FUZZ_CHECK(o.r == kComponentOk && out == object);
            FUZZ_CHECK(object->Release() == up);
        } else {
            FUZZ_CHECK(o.r == kNoInterface && out == nullptr);
        }
        FUZZ_CHECK(object->Release() == up - 1);
    }

    // Changes the host either through SetHost or through Init, and works alike for the five
    // interfaces that offer both. SetHost must take effect at once, null included, while Init may
    // be refused by the host.
    template <class I>
    void HostOperations(I* object) {
        const bool init = in_.Bit();
        IModuleHost* host = in_.Bit() ? &host_ : nullptr;
        // No reference is given back for this pointer. If GetHost added one, the host's count
        // would not return to 1 at the end of the run.
        IModuleHost* before = object->GetHost();
        if (!init) {
            object->SetHost(host);
            FUZZ_CHECK(object->GetHost() == host);
            return;
        }
        host_.initResult = in_.Bit() ? kFail : kOk;
        const Outcome o = Run(Operation::Init, [&] { return object->Init(host, nullptr, nullptr); });
        // Init must pass the host's own failure on unchanged and keep the previous host. With a
        // null host there is nobody to ask, so initResult has no effect and the host is simply
        // cleared.
        if (host != nullptr && Failed(host_.initResult)) {
            FUZZ_CHECK(o.r == host_.initResult && object->GetHost() == before);
        } else {
            FUZZ_CHECK(o.r == kComponentOk && object->GetHost() == host);
        }
    }

    void Hosts() {
        Held held;
        if (!PickHeld(held)) return;
        switch (held.kind) {
        case Kind::Factory: break;  // its host slots are not reachable through its interface
        // The cast down from IComponent is valid only because Collect stored the kind together
        // with the object. A wrong pairing there would call through the wrong interface here.
        case Kind::Client: HostOperations(static_cast<IAttrClient*>(held.object)); break;
        case Kind::File: HostOperations(static_cast<IAttrFile*>(held.object)); break;
        case Kind::ValueSet: HostOperations(static_cast<IAttrValueSet*>(held.object)); break;
        case Kind::Catalog: HostOperations(static_cast<IAttrCatalog*>(held.object)); break;
        case Kind::Definition: HostOperations(static_cast<IAttrDefinition*>(held.object)); break;
        }
    }

    FuzzInput& in_;
    HostileSystem& sys_;
    testing::TestHost& host_;
    // The slots limit a scene to 15 references of its own, as a new object takes the place of an
    // old one. Several slots per kind let objects of one kind live side by side and be mixed
    // across clients and catalogs.
    IClientFactory* factory_ = nullptr;
    IAttrClient* clients_[2] = {};
    IAttrFile* files_[3] = {};
    IAttrValueSet* sets_[3] = {};
    IAttrCatalog* catalogs_[2] = {};
    IAttrDefinition* definitions_[4] = {};
};

}  // namespace
}  // namespace attrclient::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace attrclient::fuzz;
    // Taken before anything is created, because the count belongs to the process and one process
    // runs many inputs. Only the difference made by this input matters.
    const std::int32_t baseline = GetObjectCount();
    FuzzInput in(data, size);
    attrclient::testing::TestHost host;
    {
        // The system outlives the scene, so that blocks freed and handles closed during ReleaseAll
        // are still counted. The checks on it must stand after the scene and inside this block.
        HostileSystem sys(in);
        {
            // The scene, the system and the input share one FuzzInput, so the answers of the
            // device and the choice of operations come from the same bytes in the order they are
            // asked for.
            Scene scene(in, sys, host);
            scene.Play();
            scene.ReleaseAll();
        }
        FUZZ_CHECK(GetObjectCount() == baseline);
        FUZZ_CHECK(sys.liveBlocks() == 0);
        FUZZ_CHECK(sys.openDeviceHandles() == 0);
        FUZZ_CHECK(sys.openDuplicates() == 0);
    }
    // Checked last, when the library objects are gone. A count above 1 means that one of them kept
    // a reference to the host, and one below 1 that a reference was released twice.
    FUZZ_CHECK(host.refs == 1 && host.unexpectedCalls == 0);
    return 0;
}
