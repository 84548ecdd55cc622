/*
 * Scripts directory searches in memory by installing handlers on a PlatformDouble. A test fills
 * listings through list, and the code under test then opens, steps through and closes searches
 * whose handles are addresses of entries in open_. Closing order and searches left open are
 * checked as test expectations.
 */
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

// A link is a directory record with the reparse flag added, so both attributes are set and the id
// is the target's.
platform::FindRecord linkRecord(std::string_view name, std::optional<platform::FileId> target) {
    platform::FindRecord r = dirRecord(name, target);
    r.attributes |= platform::attributeReparsePoint;
    return r;
}

ListingFake::ListingFake(PlatformDouble& os) : os_(os) {
    os_.onOpenSearch = [this](std::string_view directory, platform::Search& search) -> SystemCode {
        const auto found = listings.find(std::string(directory));
        if (found == listings.end()) return SystemCode{3};
        if (found->second.openError) return found->second.openError;
        // The handle is this element's address, so elements must not move while others open or
        // close. It points at the listing itself, not a copy, so the listing must outlive the
        // search.
        search = &open_.emplace_back(OpenListing{&found->second, found->first, 0});
        return {};
    };
    os_.onFindNext = [](platform::Search handle, platform::FindRecord& r) -> SystemCode {
        OpenListing& search = *static_cast<OpenListing*>(handle);
        // Tested before the end, so failAt equal to the record count fails after the last record.
        // Without entryFails the position stays put and a repeated call fails again.
        if (search.next == search.listing->failAt) {
            if (!search.listing->entryFails) {
                r.name.clear();
                return search.listing->nextError;
            }
            // The search has moved past the entry it names, as a system's does.
            r = search.listing->records.at(search.next++);
            return search.listing->nextError;
        }
        // The end is an empty name with a success code, not an error.
        if (search.next == search.listing->records.size()) {
            r.name.clear();
            return {};
        }
        r = search.listing->records[search.next++];
        return {};
    };
    os_.onCloseSearch = [this](platform::Search handle) {
        const auto before = open_.size();
        // Released in reverse order of opening, the innermost first.
        EXPECT_TRUE(!open_.empty() && &open_.back() == handle)
            << "a search closed before one opened after it";
        // The expectation above does not stop the test, so the search is removed by address even
        // when closed out of order.
        open_.remove_if([&](const OpenListing& s) { return &s == handle; });
        EXPECT_EQ(open_.size() + 1, before) << "a search closed that was not open";
    };
    os_.onListedIdentity = [this](platform::Search handle, platform::FileId& id) -> SystemCode {
        ++identityCalls;
        const auto found = identities.find(static_cast<OpenListing*>(handle)->path);
        if (found == identities.end()) return SystemCode{2};
        id = found->second;
        return {};
    };
}

// The handlers capture this, so they are cleared here, and the double must outlive the fake.
ListingFake::~ListingFake() {
    EXPECT_TRUE(open_.empty()) << open_.size() << " searches left open";
    os_.onOpenSearch = nullptr;
    os_.onFindNext = nullptr;
    os_.onCloseSearch = nullptr;
    os_.onListedIdentity = nullptr;
}

ListingFake::Listing& ListingFake::list(const std::string& directory,
                                        std::vector<platform::FindRecord> records) {
    // The dot entries count towards failAt: for one given record "x", "x" is at index 2.
    records.insert(records.begin(), {fileRecord("."), fileRecord("..")});
    Listing& l = listings[directory];
    // Replaces the whole listing, so errors must be set through the returned reference after this
    // call.
    l = Listing{std::move(records)};
    return l;
}

}  // namespace mm::testing
