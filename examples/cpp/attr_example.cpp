// attr_example (C++): the library through attrclient.hpp, the C++ conveniences
// over attrclient.h: open_file, set_values and get_values (typed values, many
// in one call), and the definitions as a range.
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
        if (fd >= 0) handle_ = attrclient::handle_of(fd);
#endif
    }
    ~DataFile() {
        if (handle_ == nullptr) return;
#if defined(_WIN32)
        CloseHandle(handle_);
#else
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));  // the descriptor back
#endif
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    AttrHandle handle() const { return handle_; }

private:
    AttrHandle handle_ = nullptr;
};

const attrclient::text kTitle = attrclient::to_utf16("Title");
const std::vector<unsigned char> kThumbBytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};

void WriteValues(IAttrFile* file) {
    // One update for all three; each value carries its type.
    ResultCode r = Check(attrclient::set_values(file, {{"Title", attrclient::value::of_string("Holiday notes \u2600")},
                                                        {"Rating", attrclient::value::of_qword(5)},
                                                        {"Thumb", attrclient::value::of_binary(kThumbBytes.data(),
                                                                                               kThumbBytes.size())}}),
                         "set_values");
    std::printf("wrote Title, Rating and Thumb (Update: %s)\n", attrclient::describe(r).name.c_str());
}

bool ReadValues(IAttrFile* file) {
    // One query for all three; a name the file holds no value of comes back
    // as value_type::none, and the query says ATTR_S_PARTIAL.
    std::vector<attrclient::named_value> found;
    ResultCode r = Check(attrclient::get_values(file, {"Title", "Rating", "Thumb"}, found), "get_values");
    if (r == ATTR_S_PARTIAL) std::printf("the driver answered in part\n");
    const attrclient::value& title = found[0].value;
    const attrclient::value& rating = found[1].value;
    const attrclient::value& thumb = found[2].value;
    const bool same = title.type == attrclient::value_type::string &&
                      rating.type == attrclient::value_type::qword && thumb.bytes == kThumbBytes;
    std::printf("Title  = \"%s\"\nRating = %llu\nThumb  = %s\n", title.utf8.c_str(),
                static_cast<unsigned long long>(rating.number), same ? "as written" : "NOT as written");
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

// The range walks NextDefinition: from no previous definition to
// ATTR_E_NO_MORE_ITEMS; result() is what ended it.
void WalkDefinitions(IAttrCatalog* catalog) {
    std::printf("definitions of \"example\":\n");
    auto all = attrclient::definitions(catalog);
    for (const ref<IAttrDefinition>& definition : all) {
        ref<IAttrString> name, description;
        std::int32_t type = 0;
        std::uint32_t flags = 0;
        Check(definition->GetName(name.put()), "GetName");
        Check(definition->GetType(&type), "GetType");
        Check(definition->GetFlags(&flags), "GetFlags");
        Check(definition->GetDescription(description.put()), "GetDescription");
        std::printf("  %s: type %d, flags 0x%02X, \"%s\"\n", attrclient::to_utf8(name).c_str(), static_cast<int>(type),
                    static_cast<unsigned>(flags), attrclient::to_utf8(description).c_str());
    }
    Check(all.result(), "NextDefinition");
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
    Check(attrclient::open_file(client.get(), "example", data.handle(), file), "OpenFile");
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
