#include "value_listing.h"

#include "driver_flags.h"
#include "escaping.h"
#include "failures.h"
#include "name_list.h"
#include "value_access.h"

#include <attrclient/attrclient.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace attrctl {
namespace {

using attrclient::ref;

// What a driver answers a flag bit it does not know with:
// STATUS_INVALID_PARAMETER as a result code.
constexpr ResultCode kFlagRefused = static_cast<ResultCode>(0xC000000Du | 0x10000000u);

struct NameListing {
    std::vector<std::string> names;
    bool complete = true;
    bool listed = false;  // the driver gave the list
};

// A query with a listing flag. The library sends no query of zero names, so
// one name goes along; the listing flag tells the driver not to look at it.
ResultCode QueryListing(IAttrFile* file, std::uint32_t flags, ref<IAttrValueSet>& reply) {
    const attrclient::text any = attrclient::to_utf16("*");
    const attr_char16* names[] = {any.c_str()};
    return file->QueryStrict(1, names, flags, reply.put());
}

// Calls `each` with every name of a listing reply, in the order of its keys
// "1", "2", ...
template <class Each>
void ForEachListedName(IAttrValueSet* reply, Each each) {
    for (unsigned index = 1;; ++index) {
        const attrclient::text key = attrclient::to_utf16(std::to_string(index));
        ref<IAttrString> name;
        const ResultCode read = reply->GetString(key.c_str(), name.put());
        if (read == ATTR_E_NOT_FOUND) return;
        Check(read, "GetString");
        each(name.get());
    }
}

NameListing ListNamesByDriver(IAttrFile* file) {
    ref<IAttrValueSet> reply;
    NameListing listing;
    const ResultCode r = QueryListing(file, kQueryValueNames, reply);
    if (r == kFlagRefused) return listing;
    Check(r, "Query");
    listing.listed = true;
    listing.complete = r != ATTR_S_PARTIAL;
    ForEachListedName(reply.get(), [&](IAttrString* name) { listing.names.push_back(ToWtf8(name)); });
    return listing;
}

// Puts a listed name where a query of it left it: among the values, among
// those that cannot be read here, or nowhere.
void Place(NamedValue&& named, ResultCode queried, ValueListing& listing) {
    if (named.value)
        listing.values.push_back(std::move(named));
    else if (SomeUnreadable(queried))
        listing.unreadable.push_back(Unreadable{std::move(named.name), queried});
    // Else it was removed between the two queries, and is simply not listed.
}

bool AllDigits(const attr_char16* name, std::int64_t length) {
    for (std::int64_t i = 0; i < length; ++i)
        if (name[i] < u'0' || name[i] > u'9') return false;
    return true;
}

// The listing with the values beside it, in one request; nullopt when the
// driver does not give it whole (it refuses the flag, or the list stopped
// short) and the listing must be asked for on its own. The values it leaves
// out (unreadable here, or of a name a listing key could shadow) are queried
// by name after it, as a listing's are.
std::optional<ValueListing> ListNamesAndValues(IAttrFile* file, Session& session) {
    ref<IAttrValueSet> reply;
    const ResultCode r = QueryListing(file, kQueryNamesAndValues, reply);
    if (r == kFlagRefused) {
        session.NoNamesAndValues();
        return std::nullopt;
    }
    if (r == ATTR_S_PARTIAL) return std::nullopt;
    Check(r, "Query");
    std::vector<NamedValue> listed;
    std::vector<std::string> left;
    ForEachListedName(reply.get(), [&](IAttrString* name) {
        const attr_char16* units = name->GetBuffer();
        const std::int64_t length = name->GetLength();
        if (units == nullptr || length <= 0) return;
        NamedValue named{ToWtf8(name), std::nullopt};
        if (!AllDigits(units, length))
            named.value = ReadValue(reply.get(), attrclient::text(units, static_cast<std::size_t>(length)).c_str());
        if (!named.value) left.push_back(named.name);
        listed.push_back(std::move(named));
    });
    ValueListing listing;
    if (left.empty()) {
        listing.values = std::move(listed);
        return listing;
    }
    // Each in its place of the listing, as a query of every listed name gives them.
    QueryReply queried = QueryValues(file, left);
    auto next = queried.values.begin();
    for (NamedValue& named : listed) {
        if (!named.value) {
            named.value = std::move(next->value);
            ++next;
        }
        Place(std::move(named), queried.status, listing);
    }
    return listing;
}

std::vector<std::string> DefinedNames(IAttrCatalog* catalog) {
    std::vector<std::string> names;
    ref<IAttrDefinition> previous;
    for (;;) {
        ref<IAttrDefinition> next;
        const ResultCode r = catalog->NextDefinition(previous.get(), next.put());
        if (r == ATTR_E_NO_MORE_ITEMS) return names;
        Check(r, "NextDefinition");
        ref<IAttrString> name;
        Check(next->GetName(name.put()), "GetName");
        names.push_back(ToWtf8(name.get()));
        previous = std::move(next);
    }
}

}  // namespace

ValueListing ListValues(IAttrFile* file, Session& session, const std::string& client) {
    if (session.ListsNamesAndValues()) {
        std::optional<ValueListing> listed = ListNamesAndValues(file, session);
        if (listed) return std::move(*listed);
    }
    NameListing names = ListNamesByDriver(file);
    ValueListing listing;
    if (!names.listed) {
        names.names = DefinedNames(session.Catalog(client));
        listing.byDefinitions = true;
    }
    listing.complete = names.complete;
    if (names.names.empty()) return listing;
    QueryReply reply = QueryValues(file, names.names);
    for (NamedValue& named : reply.values) Place(std::move(named), reply.status, listing);
    return listing;
}

ValueListing GetValues(IAttrFile* file, const std::vector<std::string>& names) {
    QueryReply reply = QueryValues(file, names);
    ValueListing result;
    if (!SomeUnreadable(reply.status)) {
        result.values = std::move(reply.values);
        return result;
    }
    // A name the reply lacks is either not there or not readable here; the
    // driver lists the second kind.
    const NameListing listed = ListNamesByDriver(file);
    for (NamedValue& named : reply.values) {
        const bool held = !named.value && listed.listed &&
                          std::find(listed.names.begin(), listed.names.end(), named.name) != listed.names.end();
        if (held)
            result.unreadable.push_back(Unreadable{std::move(named.name), reply.status});
        else
            result.values.push_back(std::move(named));
    }
    return result;
}

}  // namespace attrctl
