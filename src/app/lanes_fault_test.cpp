// Several files in lanes at once against one after another: with any one
// call failing (an open, a read, a close, a listing), the writer leaves the
// same lines and raises the same failure, and the verifier makes the same
// findings in the same order, as when its files are read one at a time.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/manifest.h"
#include "app/manifest_reader.h"
#include "app/verifier.h"
#include "digest/sha256_lanes.h"
#include "failure/failure.h"
#include "platform_double.h"
#include "system_codes.h"
#include "temp_dir.h"

namespace mm {
namespace {

using testing::PlatformDouble;
using testing::TempDir;

using testing::ioFailure;

// A call as the file or folder it belongs to names it, so the same call is
// found however the calls of different files interleave.
struct Call {
    std::string kind;
    std::string name;
    int nth = 0;
    bool operator==(const Call&) const = default;
};

std::string describe(const Call& call) {
    return call.kind + " " + call.name + " #" + std::to_string(call.nth);
}

// Records every call on the tree's files and folders, and fails one.
class Calls {
public:
    Calls() {
        double_.onOpenInput = [this](std::string_view name, platform::Input& input,
                                     platform::InputStatus& status) -> platform::ErrorCode {
            if (made({"open", std::string(name), 1})) return EIO;
            const platform::ErrorCode error = PlatformDouble::real().openInput(name, input, status);
            if (error == platform::noError) {
                inputs_[input] = std::string(name);
                reads_[input] = 0;
            }
            return error;
        };
        double_.onReadInput = [this](platform::Input input, std::span<std::uint8_t> buffer,
                                     std::size_t& got) -> platform::ErrorCode {
            if (made({"read", inputs_[input], ++reads_[input]})) return EIO;
            return PlatformDouble::real().readInput(input, buffer, got);
        };
        double_.onCloseInput = [this](platform::Input input) -> platform::ErrorCode {
            return made({"close", inputs_[input], 1}) ? EIO : platform::noError;
        };
        double_.onOpenSearch = [this](std::string_view path,
                                      platform::Search& search) -> platform::ErrorCode {
            if (made({"list", std::string(path), 1})) return ioFailure;
            const platform::ErrorCode error = PlatformDouble::real().openSearch(path, search);
            if (error == platform::noError) {
                searches_[search] = std::string(path);
                nexts_[search] = 0;
            }
            return error;
        };
        double_.onFindNext = [this](platform::Search search,
                                    platform::FindRecord& record) -> platform::ErrorCode {
            if (made({"next", searches_[search], ++nexts_[search]})) {
                record = platform::FindRecord{};
                return ioFailure;
            }
            return PlatformDouble::real().findNext(search, record);
        };
    }

    void failing(std::optional<Call> call) {
        failing_ = std::move(call);
        made_.clear();
    }
    const std::vector<Call>& made() const { return made_; }
    // Every stream and search opened is closed again.
    void expectAllReleased() const {
        EXPECT_EQ(double_.streamsOpened, double_.streamsClosed);
        EXPECT_EQ(double_.searchesOpened, double_.searchesClosed);
    }

private:
    bool made(Call call) {
        made_.push_back(call);
        return failing_ && *failing_ == call;
    }

    PlatformDouble double_;
    std::optional<Call> failing_;
    std::vector<Call> made_;
    std::map<platform::Input, std::string> inputs_;
    std::map<platform::Input, int> reads_;
    std::map<platform::Search, std::string> searches_;
    std::map<platform::Search, int> nexts_;
};

// A tree whose files end in every part of a chunk and take from none to
// several chunks, in two folders.
class LanesAgainstOneAtATime : public ::testing::TestWithParam<Sha256Implementation> {
protected:
    void SetUp() override {
        const std::size_t sizes[] = {0, 1, 40000, 100000, 64, 70001, 5, 32768, 65536, 3};
        temp_.write("mod/mod.ini", "[mod]\n");
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string bytes(sizes[i], '\0');
            for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>(j * 31 + i);
            temp_.write(std::string(i % 3 == 0 ? "mod/sub/f" : "mod/f") + std::to_string(i) + ".bin", bytes);
        }
        if (sha256LanesFor(GetParam()).compress == nullptr) GTEST_SKIP() << "not run on this processor";
    }
    void TearDown() override { forceSha256Lanes(Sha256Implementation::automatic); }

    // Lanes of the compression under test, at its own width or 4 for the
    // portable one; or one file at a time.
    void inLanes(bool lanes) {
        const bool portable = GetParam() == Sha256Implementation::portable;
        ASSERT_TRUE(lanes ? forceSha256Lanes(GetParam(), portable ? 4 : 0)
                          : forceSha256Lanes(Sha256Implementation::portable, 1));
    }

    std::string dir() const { return temp_.path("mod"); }

    TempDir temp_;
    Calls calls_;
};

std::string lanesName(const ::testing::TestParamInfo<Sha256Implementation>& info) {
    std::string name;
    for (const char c : sha256ImplementationName(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(, LanesAgainstOneAtATime, ::testing::ValuesIn(sha256EveryLanes), lanesName);

TEST_P(LanesAgainstOneAtATime, WriterLeavesTheSameLinesAndFailure) {
    const auto write = [this](std::optional<Call> failing) {
        calls_.failing(failing);
        std::string message;
        try {
            generateManifest(dir());
        } catch (const Exception& failure) {
            message = failure.message();
        }
        calls_.expectAllReleased();
        return std::make_pair(TempDir::read(temp_.path("mod/mod.manifest")), message);
    };
    inLanes(true);
    const auto whole = write(std::nullopt);
    ASSERT_TRUE(whole.second.empty()) << whole.second;
    const std::vector<Call> every = calls_.made();
    ASSERT_GT(every.size(), 30u);
    for (const Call& call : every) {
        SCOPED_TRACE(describe(call));
        inLanes(true);
        const auto lanes = write(call);
        inLanes(false);
        const auto alone = write(call);
        EXPECT_FALSE(alone.second.empty()) << "the call was never made one file at a time";
        EXPECT_EQ(lanes, alone);
    }
}

TEST_P(LanesAgainstOneAtATime, VerifierMakesTheSameFindingsInOrder) {
    generateManifest(dir());
    // One file changed in content, one in size, one extra, one missing.
    temp_.write("mod/f2.bin", std::string(40000, 'x'));
    temp_.write("mod/f7.bin", "short now");
    temp_.write("mod/sub/new.bin", std::string(50000, 'n'));
    std::filesystem::remove(temp_.root() / "mod" / "f1.bin");
    const Manifest manifest = readManifest(temp_.path("mod/mod.manifest"));
    struct Recorder : FindingSink {
        void found(Finding finding, std::string_view path) override {
            said.push_back(std::string(findingName(finding)) + " " + std::string(path));
        }
        void failed(std::string_view message) override { said.push_back("! " + std::string(message)); }
        std::vector<std::string> said;
    };
    const auto check = [&](std::optional<Call> failing) {
        calls_.failing(failing);
        Recorder recorder;
        const VerifyCounts counts = verifyTree(dir(), manifest, recorder);
        calls_.expectAllReleased();
        recorder.said.push_back(std::to_string(counts.checked) + " " + std::to_string(counts.changed) + " " +
                                std::to_string(counts.missing) + " " + std::to_string(counts.extra) + " " +
                                std::to_string(counts.unreadable));
        return recorder.said;
    };
    inLanes(true);
    const std::vector<std::string> clean = check(std::nullopt);
    ASSERT_EQ(clean.back(), "12 2 1 1 0");
    const std::vector<Call> every = calls_.made();
    for (const Call& call : every) {
        SCOPED_TRACE(describe(call));
        inLanes(true);
        const std::vector<std::string> lanes = check(call);
        inLanes(false);
        EXPECT_EQ(lanes, check(call));
    }
}

}  // namespace
}  // namespace mm
