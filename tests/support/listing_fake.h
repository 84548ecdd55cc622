// Directory listings served from memory through the platform double, for the
// tests of every layer that walks: each search is checked to be closed once,
// the one opened last first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_double.h"

namespace mm::testing {

// UTF-8 as the system's text: UTF-16 units on Windows, bytes elsewhere.
platform::SystemText systemText(std::string_view utf8);

// Records as a search reports them.
platform::FindRecord fileRecord(std::string_view name, std::uint32_t attributes = platform::attributeNormal);
// A record with the name exactly as the system would give it.
platform::FindRecord recordNamed(platform::SystemText name,
                                 std::uint32_t attributes = platform::attributeNormal);
platform::FindRecord dirRecord(std::string_view name, std::optional<platform::FileId> id = std::nullopt);
platform::FindRecord linkRecord(std::string_view name, std::optional<platform::FileId> target);

class ListingFake {
public:
    struct Listing {
        std::vector<platform::FindRecord> records;
        SystemCode openError{};
        std::size_t failAt = SIZE_MAX;  // the next-entry call for this index fails
        SystemCode nextError{};
        bool entryFails = false;  // that call names its record's entry as the one at fault
    };

    // Takes over the double's search and identity calls for its lifetime.
    explicit ListingFake(PlatformDouble& os);
    ~ListingFake();
    ListingFake(const ListingFake&) = delete;
    ListingFake& operator=(const ListingFake&) = delete;

    // A directory's listing as the system gives it, "." and ".." first.
    Listing& list(const std::string& directory, std::vector<platform::FindRecord> records);

    // Listings by directory path; a path without one cannot be opened.
    std::map<std::string, Listing> listings;
    // The identities of listed directories, by path.
    std::map<std::string, platform::FileId> identities;
    int identityCalls = 0;
    // Searches open now.
    std::size_t openSearches() const { return open_.size(); }

private:
    struct OpenListing {
        const Listing* listing;
        std::string path;
        std::size_t next;
    };
    PlatformDouble& os_;
    std::list<OpenListing> open_;
};

}  // namespace mm::testing
