// attr_example (C++): the library through attrclient.hpp, the C++ conveniences
// over attrclient.h.
//
//   attr_example_cpp [FILE]
//
// Opens FILE (default "attr_example.dat" in the current folder, created when
// missing), writes three values to it under the client name "example", reads
// them back, stores a definition and walks the definitions of the client name.
//
// Exit status: 0 all done; 1 a call failed (the line before says which);
// 2 the attribute device is absent (ATTR_E_NO_DEVICE: the driver is not
// loaded), so nothing could be asked.
#include <attrclient/attrclient.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using attrclient::ref;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoDevice = 2;

// A failed call of the library, carried to main.
struct CallFailed {
    const char* call;
    ResultCode code;
};

// Results are checked by sign: 1 (ATTR_S_PARTIAL) and driver success statuses
// are successes too.
ResultCode Check(ResultCode r, const char* call) {
    if (attrclient::failed(r)) throw CallFailed{call, r};
    return r;
}

const attrclient::text kClient = attrclient::to_utf16("example");

// The file as a system handle, closed when it goes.
class DataFile {
public:
    explicit DataFile(const std::string& path) {
#if defined(_WIN32)
        HANDLE h = CreateFileW(attrclient::to_utf16(path).c_str(),
                               GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) handle_ = h;
#else
        // On POSIX a handle is the file descriptor carried in a pointer-sized value.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) handle_ = reinterpret_cast<AttrHandle>(static_cast<std::intptr_t>(fd));
#endif
    }
    ~DataFile() {
        if (handle_ == nullptr) return;
#if defined(_WIN32)
        CloseHandle(handle_);
#else
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));
#endif
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    AttrHandle handle() const { return handle_; }

private:
    AttrHandle handle_ = nullptr;
};

const attrclient::text kTitle = attrclient::to_utf16("Title");
const attrclient::text kRating = attrclient::to_utf16("Rating");
const attrclient::text kThumb = attrclient::to_utf16("Thumb");
const std::vector<unsigned char> kThumbBytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

void WriteValues(IAttrFile* file) {
    // A query of no names asks the driver nothing: it gives an empty value set
    // that knows its file, ready to be filled and sent with Update.
    ref<IAttrValueSet> values;
    Check(file->QueryStrict(0, nullptr, 0, values.put()), "Query (no names)");
    Check(values->SetString(kTitle.c_str(), attrclient::to_utf16("Holiday notes \u2600").c_str()), "SetString");
    Check(values->SetQword(kRating.c_str(), 5), "SetQword");
    Check(values->SetBinary(kThumb.c_str(), kThumbBytes.data(), static_cast<std::uint32_t>(kThumbBytes.size())),
          "SetBinary");
    ResultCode r = Check(file->Update(values.get(), 0), "Update");
    std::printf("wrote Title, Rating and Thumb (Update: %s)\n", attrclient::describe(r).name.c_str());
}

// Binary values follow the buffer rule: the size is always set to the value's
// length, and a buffer too small (such as none, of size 0) gives
// ATTR_E_MORE_DATA with nothing copied.
std::vector<unsigned char> ReadBinary(IAttrValueSet* values, const attrclient::text& name) {
    std::uint32_t size = 0;
    ResultCode r = values->GetBinary(name.c_str(), nullptr, &size);
    if (r != ATTR_E_MORE_DATA) Check(r, "GetBinary (size)");
    std::vector<unsigned char> bytes(size);
    Check(values->GetBinary(name.c_str(), bytes.data(), &size), "GetBinary");
    return bytes;
}

bool ReadValues(IAttrFile* file) {
    const attr_char16* names[] = {kTitle.c_str(), kRating.c_str(), kThumb.c_str()};
    ref<IAttrValueSet> values;
    // Query hands out a value set even with a failure code; ref releases it either way.
    ResultCode r = Check(file->Query(3, names, 0, values.put()), "Query");
    if (r == ATTR_S_PARTIAL) std::printf("the driver answered in part\n");

    ref<IAttrString> title;
    Check(values->GetString(kTitle.c_str(), title.put()), "GetString");
    std::uint64_t rating = 0;
    Check(values->GetQword(kRating.c_str(), &rating), "GetQword");
    const bool same = ReadBinary(values.get(), kThumb) == kThumbBytes;
    std::printf("Title  = \"%s\"\nRating = %llu\nThumb  = %s\n", attrclient::to_utf8(title).c_str(),
                static_cast<unsigned long long>(rating), same ? "as written" : "NOT as written");
    return same;
}

void StoreDefinition(IAttrCatalog* catalog) {
    ref<IAttrDefinition> definition;
    Check(catalog->CreateDefinition(definition.put()), "CreateDefinition");
    Check(definition->SetName(kTitle.c_str()), "SetName");
    Check(definition->SetType(1), "SetType");  // 1: a string value
    Check(definition->SetDescription(attrclient::to_utf16("A short title").c_str()), "SetDescription");
    Check(definition->SetOwner(kClient.c_str()), "SetOwner");
    Check(definition->Commit(), "Commit");
    std::printf("stored the definition of Title\n");
}

// NextDefinition with no previous definition starts the walk; each further
// call takes the one before; ATTR_E_NO_MORE_ITEMS ends it.
void WalkDefinitions(IAttrCatalog* catalog) {
    std::printf("definitions of \"example\":\n");
    ref<IAttrDefinition> previous;
    for (;;) {
        ref<IAttrDefinition> next;
        ResultCode r = catalog->NextDefinition(previous.get(), next.put());
        if (r == ATTR_E_NO_MORE_ITEMS) return;
        Check(r, "NextDefinition");
        ref<IAttrString> name, description;
        std::int32_t type = 0;
        std::uint32_t flags = 0;
        Check(next->GetName(name.put()), "GetName");
        Check(next->GetType(&type), "GetType");
        Check(next->GetFlags(&flags), "GetFlags");
        Check(next->GetDescription(description.put()), "GetDescription");
        std::printf("  %s: type %d, flags 0x%02X, \"%s\"\n", attrclient::to_utf8(name).c_str(), static_cast<int>(type),
                    static_cast<unsigned>(flags), attrclient::to_utf8(description).c_str());
        previous = std::move(next);
    }
}

int Run(const std::string& path) {
    DataFile data(path);
    if (data.handle() == nullptr) {
        std::printf("cannot open %s\n", path.c_str());
        return kExitFailed;
    }
    ref<IAttrClient> client;
    Check(attrclient::create_client(client), "create_client");

    ref<IAttrFile> file;
    // Announces the file to the driver: the first call that needs the device.
    Check(client->OpenFileStrict(kClient.c_str(), data.handle(), file.put()), "OpenFile");
    WriteValues(file.get());
    if (!ReadValues(file.get())) return kExitFailed;

    ref<IAttrCatalog> catalog;
    Check(client->OpenCatalog(kClient.c_str(), catalog.put()), "OpenCatalog");
    StoreDefinition(catalog.get());
    WalkDefinitions(catalog.get());
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    int status = kExitOk;
    try {
        status = Run(argc > 1 ? argv[1] : "attr_example.dat");
    } catch (const CallFailed& failure) {
        std::printf("%s: %s\n", failure.call, attrclient::to_string(failure.code).c_str());
        status = failure.code == ATTR_E_NO_DEVICE ? kExitNoDevice : kExitFailed;
    }
    // Every ref is gone: the library may be unloaded.
    const std::int32_t alive = GetObjectCount();
    if (alive != 0) {
        std::printf("%d objects of the library are still alive\n", static_cast<int>(alive));
        if (status == kExitOk) status = kExitFailed;
    }
    if (status == kExitOk) std::printf("done\n");
    return status;
}
