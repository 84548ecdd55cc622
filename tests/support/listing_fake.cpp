#include "listing_fake.h"

#include <gtest/gtest.h>

#include "text/utf.h"

namespace mm::testing {

platform::SystemText systemText(std::string_view utf8) {
#ifdef _WIN32
    return utf8ToUtf16(utf8);
#else
    return platform::SystemText(utf8);
#endif
}

platform::FindRecord recordNamed(platform::SystemText name, std::uint32_t attributes) {
    platform::FindRecord r;
    r.name = std::move(name);
    r.attributes = attributes;
    return r;
}

platform::FindRecord fileRecord(std::string_view name, std::uint32_t attributes) {
    return recordNamed(systemText(name), attributes);
}

platform::FindRecord dirRecord(std::string_view name, std::optional<platform::FileId> id) {
    platform::FindRecord r = fileRecord(name, platform::attributeDirectory);
    r.id = id;
    return r;
}

platform::FindRecord linkRecord(std::string_view name, std::optional<platform::FileId> target) {
    platform::FindRecord r = dirRecord(name, target);
    r.attributes |= platform::attributeReparsePoint;
    return r;
}

ListingFake::ListingFake(PlatformDouble& os) : os_(os) {
    os_.onFindFirst = [this](std::string_view directory, platform::FindRecord& r,
                             platform::ErrorCode& error) -> platform::Search {
        const auto found = listings.find(std::string(directory));
        if (found == listings.end() || found->second.openError != 0) {
            error = found == listings.end() ? 3 : found->second.openError;
            return nullptr;
        }
        r = found->second.records.at(0);
        return &open_.emplace_back(OpenListing{&found->second, 1});
    };
    os_.onFindNext = [](platform::Search handle, platform::FindRecord& r, platform::ErrorCode& error) {
        OpenListing& search = *static_cast<OpenListing*>(handle);
        if (search.next == search.listing->failAt) {
            error = search.listing->nextError;
            if (!search.listing->entryFails) return platform::FindNext::failed;
            // The search has moved past the entry it names, as a system's does.
            r = search.listing->records.at(search.next++);
            return platform::FindNext::entryFailed;
        }
        if (search.next == search.listing->records.size()) {
            error = 18;
            return platform::FindNext::end;
        }
        r = search.listing->records[search.next++];
        return platform::FindNext::found;
    };
    os_.onFindClose = [this](platform::Search handle) {
        const auto before = open_.size();
        open_.remove_if([&](const OpenListing& s) { return &s == handle; });
        EXPECT_EQ(open_.size() + 1, before) << "a search closed that was not open";
    };
    os_.onFileIdentity = [this](std::string_view path) {
        ++identityCalls;
        const auto found = identities.find(std::string(path));
        return found == identities.end() ? std::optional<platform::FileId>{} : found->second;
    };
}

ListingFake::~ListingFake() {
    EXPECT_TRUE(open_.empty()) << open_.size() << " searches left open";
    os_.onFindFirst = nullptr;
    os_.onFindNext = nullptr;
    os_.onFindClose = nullptr;
    os_.onFileIdentity = nullptr;
}

ListingFake::Listing& ListingFake::list(const std::string& directory,
                                        std::vector<platform::FindRecord> records) {
    records.insert(records.begin(), {fileRecord("."), fileRecord("..")});
    Listing& l = listings[directory];
    l = Listing{std::move(records)};
    return l;
}

}  // namespace mm::testing
