// A directory of its own for one test, removed with everything in it at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace mm::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = std::filesystem::temp_directory_path() /
                ("mm-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // A path below the root as UTF-8 text in the platform's own form.
    std::string path(std::string_view relative = {}) const {
        std::filesystem::path full = root_;
        if (!relative.empty()) full /= std::filesystem::path(std::u8string(relative.begin(), relative.end()));
        const std::u8string text = full.make_preferred().u8string();
        return std::string(text.begin(), text.end());
    }

    // Writes a file (and its folders) below the root; gives its path.
    std::string write(std::string_view relative, std::string_view bytes) const {
        const std::filesystem::path full = std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(path(relative).data()), path(relative).size()));
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path(relative);
    }

    // The bytes of a file below the root, or of a file given by its full path.
    static std::string read(const std::string& fullPath) {
        std::ifstream in(std::filesystem::path(std::u8string(
                             reinterpret_cast<const char8_t*>(fullPath.data()), fullPath.size())),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
};

}  // namespace mm::testing
