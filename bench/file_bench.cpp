// Query of 8 names and Update of 8 values through the file object, against a
// device entry of the seam that answers at once with a canned reply, next to
// the bag work of the same call alone: building the request, serialising it,
// parsing the reply and writing the identity entries (query), or setting the
// flags and serialising the value set (update). The ratios show what the
// library adds to that work: value names checked, the value set made and
// released, the own-object proof, the device handle and the seam call.
#include "wire/key_name.h"
#include "bag/name_bag.h"
#include "paired_runs.h"
#include "clientdll/client/attr_client.h"
#include "clientdll/client/attr_file.h"
#include "clientdll/client/attr_value_set.h"
#include "wire/protocol.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace attrclient {
namespace {

constexpr std::size_t kNames = 8;
const attr_char16* const kValueNames[kNames] = {
    ATTR_TEXT("Author"), ATTR_TEXT("Title"),    ATTR_TEXT("Revision"), ATTR_TEXT("Checksum"),
    ATTR_TEXT("Created"), ATTR_TEXT("Category"), ATTR_TEXT("Rating"),   ATTR_TEXT("Origin"),
};
const attr_char16 kClientName[] = ATTR_TEXT("bench client");
constexpr std::uint32_t kTxn = 0x1234;
constexpr std::uintptr_t kDeviceHandle = 0x7000;
constexpr std::uintptr_t kDuplicate = 0x7100;

// Even names hold qwords, odd ones 16-unit texts: the reply the driver gives.
std::vector<unsigned char> MakeReply() {
    NameBag bag;
    for (std::size_t i = 0; i < kNames; ++i) {
        CountedString name = MakeCountedString(kValueNames[i]);
        if (i % 2 == 0) {
            bag.SetQword(&name, 0x0102030405060708ull * (i + 1));
        } else {
            static const attr_char16 text[] = ATTR_TEXT("a value of text!");
            bag.SetString(&name, text, 32);
        }
    }
    CountedString status = KeyName(protocol::kReturnCode);
    bag.SetDword(&status, 0);
    std::vector<unsigned char> bytes(bag.SerializedSize());
    if (bag.Serialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != kOk) std::abort();
    return bytes;
}

const std::vector<unsigned char>& Reply() {
    static const std::vector<unsigned char> reply = MakeReply();
    return reply;
}

// The device: answers each request at once.
bool Answer(platform::Handle, std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
            std::uint32_t* returned) {
    if (code == protocol::IOCTL_ATTR_QUERY_VALUES) {
        const auto& reply = Reply();
        std::memcpy(out, reply.data(), reply.size());
        *returned = static_cast<std::uint32_t>(reply.size());
    } else {
        const std::uint32_t value = code == protocol::IOCTL_ATTR_OPEN_FILE ? kTxn : 0;
        std::memcpy(out, &value, 4);
        *returned = 4;
    }
    return true;
}
platform::Handle OpenDevice(const platform::char16*, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                            std::uint32_t, platform::Handle) {
    return reinterpret_cast<platform::Handle>(kDeviceHandle);
}
bool Duplicate(platform::Handle, platform::Handle, platform::Handle, platform::Handle* target, std::uint32_t, bool,
               std::uint32_t) {
    *target = reinterpret_cast<platform::Handle>(kDuplicate);
    return true;
}
bool Close(platform::Handle) { return true; }

// A client and a file on the canned device, for the life of one benchmark.
class CannedFile {
public:
    CannedFile() {
        client_ = MakeReferenced<AttrClient>();
        if (client_ == nullptr || client_->OpenFile(kClientName, reinterpret_cast<AttrHandle>(0x40), &file_) != kOk)
            std::abort();
        // Reads and writes both through the read-write handle, as after a first update.
        platform::Handle* slot = nullptr;
        if (client_->GetDeviceHandle(DeviceAccess::ReadWrite, &slot) != kOk) std::abort();
    }
    ~CannedFile() {
        file_->Release();
        client_->Release();
    }
    IAttrFile* file() const { return file_; }

private:
    platform::ScopedSystemCall<&platform::SystemCalls::CreateFileW> open_{&OpenDevice};
    platform::ScopedSystemCall<&platform::SystemCalls::DeviceIoControl> control_{&Answer};
    platform::ScopedSystemCall<&platform::SystemCalls::DuplicateHandle> duplicate_{&Duplicate};
    platform::ScopedSystemCall<&platform::SystemCalls::CloseHandle> close_{&Close};
    AttrClient* client_ = nullptr;
    IAttrFile* file_ = nullptr;
};

// A value set holding what an update of 8 values sends: the identity entries
// and 8 values written by the caller.
IAttrValueSet* FilledValueSet(IAttrFile* file) {
    IAttrValueSet* values = nullptr;
    if (file->Query(0, nullptr, 0, &values) != kOk) std::abort();
    for (std::size_t i = 0; i < kNames; ++i) {
        const ResultCode r = i % 2 == 0 ? values->SetQword(kValueNames[i], i)
                                        : values->SetString(kValueNames[i], ATTR_TEXT("a value of text!"));
        if (r != kOk) std::abort();
    }
    return values;
}

// The query of 8 names through the file object.
void Query8(IAttrFile* file, std::uint64_t iterations) {
    for (std::uint64_t i = 0; i < iterations; ++i) {
        IAttrValueSet* values = nullptr;
        if (file->Query(kNames, kValueNames, 0, &values) != kOk) std::abort();
        benchmark::DoNotOptimize(values);
        values->Release();
    }
}

// The same query's bag work alone.
void Query8BagWork(std::uint64_t iterations) {
    const auto& reply = Reply();
    CountedString names[kNames];
    for (std::size_t i = 0; i < kNames; ++i) names[i] = MakeCountedString(kValueNames[i]);
    CountedString clientKey = KeyName(protocol::kClientName), txnKey = KeyName(protocol::kTxnId),
                  handleKey = KeyName(protocol::kFileHandle), flagsKey = KeyName(protocol::kQueryFlags),
                  countKey = KeyName(protocol::kNumAttrs), statusKey = KeyName(protocol::kReturnCode);
    const auto clientBytes = static_cast<std::uint32_t>(sizeof kClientName - sizeof(attr_char16));
    alignas(8) unsigned char buffer[2048];
    for (std::uint64_t i = 0; i < iterations; ++i) {
        NameBag request;
        request.SetString(&clientKey, kClientName, clientBytes);
        request.SetDword(&txnKey, kTxn);
        request.SetDword(&handleKey, static_cast<std::uint32_t>(kDuplicate));
        request.SetDword(&flagsKey, 0);
        request.SetDword(&countKey, kNames);
        for (CountedString& name : names) request.SetByte(&name, 1);
        const std::uint32_t size = request.SerializedSize();
        request.Serialize(buffer, size);
        benchmark::DoNotOptimize(buffer);

        NameBag values;
        values.Deserialize(reply.data(), static_cast<std::uint32_t>(reply.size()));
        std::uint32_t status = 1;
        values.GetDword(&statusKey, &status);
        values.Remove(&statusKey);
        values.SetString(&clientKey, kClientName, clientBytes);
        values.SetDword(&handleKey, static_cast<std::uint32_t>(kDuplicate));
        values.SetDword(&txnKey, kTxn);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(values);
    }
}

// The update of 8 values through the file object, flags changing each time.
void Update8(IAttrFile* file, IAttrValueSet* values, std::uint64_t iterations) {
    static std::uint32_t flags = 0;
    for (std::uint64_t i = 0; i < iterations; ++i)
        if (file->Update(values, ++flags) != kOk) std::abort();
}

// The same update's bag work alone: on the same bag, flags in place, then the
// whole bag serialised.
void Update8BagWork(NameBag& bag, std::uint64_t iterations) {
    CountedString handleKey = KeyName(protocol::kFileHandle), flagsKey = KeyName(protocol::kUpdateFlags);
    alignas(8) unsigned char buffer[2048];
    static std::uint32_t flags = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        benchmark::DoNotOptimize(bag.Exists(&handleKey));
        bag.SetDword(&flagsKey, ++flags);
        const std::uint32_t size = bag.SerializedSize();
        bag.Serialize(buffer, size);
        benchmark::DoNotOptimize(buffer);
    }
}

// A canned file and two filled value sets, one for each side of the update pair.
struct Scene {
    CannedFile canned;
    IAttrValueSet* updated = FilledValueSet(canned.file());
    IAttrValueSet* bagOnly = FilledValueSet(canned.file());
    Scene() {
        if (canned.file()->Update(bagOnly, 0) != kOk) std::abort();  // the flags entry exists from now on
    }
    ~Scene() {
        updated->Release();
        bagOnly->Release();
    }
};

}  // namespace
}  // namespace attrclient

int main(int argc, char** argv) {
    using namespace attrclient;
    static Scene scene;
    IAttrFile* file = scene.canned.file();
    NameBag& bag = static_cast<AttrValueSet*>(scene.bagOnly)->bag();
    const std::vector<bench::PairedRatio> ratios = {
        {"query8_vs_bag_work", [file](std::uint64_t n) { Query8(file, n); }, [](std::uint64_t n) { Query8BagWork(n); }},
        {"update8_vs_bag_work", [file](std::uint64_t n) { Update8(file, scene.updated, n); },
         [&bag](std::uint64_t n) { Update8BagWork(bag, n); }},
    };
    return bench::RunBenchmarksThenRatios(argc, argv, ratios);
}
