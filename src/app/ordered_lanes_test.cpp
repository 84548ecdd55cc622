// The scheduler of both programs: files read one at a time, each to the read
// that delivers nothing, and closed before the next opens, whatever the
// lanes; with any one call failing (an open, a read, a close, a listing),
// lanes make the same calls as one lane, the writer leaves the same lines
// and raises the same failure, and the verifier makes the same findings in
// the same order; items handed back in order however many wait.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "app/ordered_lanes.h"
#include "app/verifier.h"
#include "digest/hex.h"
#include "digest/sha256.h"
#include "digest/sha256_lanes.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "platform_double.h"
#include "system_codes.h"
#include "temp_dir.h"
#include "tree_check.h"

namespace mm {
namespace {

using testing::generateManifest;
using testing::PlatformDouble;
using testing::TempDir;
using testing::verifyTree;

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
                                     platform::InputStatus& status) -> ErrorNumber {
            if (made({"open", std::string(name), 1})) return ErrorNumber{EIO};
            const ErrorNumber error = PlatformDouble::real().openInput(name, input, status);
            if (!error) {
                inputs_[input] = std::string(name);
                reads_[input] = 0;
            }
            return error;
        };
        double_.onReadInput = [this](platform::Input input, std::span<std::uint8_t> buffer,
                                     std::size_t& got) -> ErrorNumber {
            if (made({"read", inputs_[input], ++reads_[input]})) return ErrorNumber{EIO};
            return PlatformDouble::real().readInput(input, buffer, got);
        };
        double_.onCloseInput = [this](platform::Input input) -> ErrorNumber {
            return made({"close", inputs_[input], 1}) ? ErrorNumber{EIO} : ErrorNumber{};
        };
        double_.onOpenSearch = [this](std::string_view path, platform::Search& search) -> SystemCode {
            if (made({"list", std::string(path), 1})) return ioFailure;
            const SystemCode error = PlatformDouble::real().openSearch(path, search);
            if (!error) {
                searches_[search] = std::string(path);
                nexts_[search] = 0;
            }
            return error;
        };
        double_.onFindNext = [this](platform::Search search, platform::FindRecord& record) -> SystemCode {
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

// Each lanes compression at its own width, or 4 for the portable one.
class InLanes : public ::testing::TestWithParam<Sha256Implementation> {
protected:
    void SetUp() override {
        if (sha256LanesFor(GetParam()).compress == nullptr) GTEST_SKIP() << "not run on this processor";
    }
    void TearDown() override { forceSha256Lanes(Sha256Implementation::automatic); }

    // Lanes of the compression under test, or one file at a time.
    void inLanes(bool lanes) {
        const bool portable = GetParam() == Sha256Implementation::portable;
        ASSERT_TRUE(lanes ? forceSha256Lanes(GetParam(), portable ? 4 : 0)
                          : forceSha256Lanes(Sha256Implementation::portable, 1));
    }
};

// A tree whose files end in every part of a chunk and take from none to
// several chunks, in two folders.
class LanesAgainstOneAtATime : public InLanes {
protected:
    void SetUp() override {
        const std::size_t sizes[] = {0, 1, 40000, 100000, 64, 70001, 5, 32768, 65536, 3};
        temp_.write("mod/mod.ini", "[mod]\n");
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string bytes(sizes[i], '\0');
            for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>(j * 31 + i);
            temp_.write(std::string(i % 3 == 0 ? "mod/sub/f" : "mod/f") + std::to_string(i) + ".bin", bytes);
        }
        InLanes::SetUp();
    }

    std::string dir() const { return temp_.path("mod"); }

    TempDir temp_;
    Calls calls_;
};

// Every lanes compression, and the processor's own choice, which may choose
// between two in each call.
std::vector<Sha256Implementation> lanesUnderTest() {
    std::vector<Sha256Implementation> every(std::begin(sha256EveryLanes), std::end(sha256EveryLanes));
    every.push_back(Sha256Implementation::automatic);
    return every;
}

std::string lanesName(const ::testing::TestParamInfo<Sha256Implementation>& info) {
    std::string name;
    for (const char c : sha256ImplementationName(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(, LanesAgainstOneAtATime, ::testing::ValuesIn(lanesUnderTest()), lanesName);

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
    inLanes(false);
    EXPECT_EQ(write(std::nullopt), whole);
    EXPECT_EQ(calls_.made(), every);
    for (const Call& call : every) {
        SCOPED_TRACE(describe(call));
        inLanes(true);
        const auto lanes = write(call);
        const std::vector<Call> lanesCalls = calls_.made();
        inLanes(false);
        const auto alone = write(call);
        EXPECT_FALSE(alone.second.empty()) << "the call was never made one file at a time";
        EXPECT_EQ(lanes, alone);
        EXPECT_EQ(lanesCalls, calls_.made());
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
    const auto check = [&](std::optional<Call> failing) {
        calls_.failing(failing);
        testing::RecordedFindings recorder;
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
        const std::vector<Call> lanesCalls = calls_.made();
        inLanes(false);
        EXPECT_EQ(lanes, check(call));
        EXPECT_EQ(lanesCalls, calls_.made());
    }
}

// What the seam saw of the listed files, in order.
struct Event {
    enum class Kind { open, read, close } kind;
    std::string name;
    std::size_t request = 0;
    std::size_t delivered = 0;
};

class ReadingRecorder {
public:
    ReadingRecorder() {
        double_.onOpenInput = [this](std::string_view name, platform::Input& input,
                                     platform::InputStatus& status) -> ErrorNumber {
            const ErrorNumber error = PlatformDouble::real().openInput(name, input, status);
            if (!error) {
                names_[input] = std::string(name);
                events.push_back({Event::Kind::open, std::string(name)});
            }
            return error;
        };
        double_.onReadInput = [this](platform::Input input, std::span<std::uint8_t> buffer,
                                     std::size_t& got) -> ErrorNumber {
            const ErrorNumber error = PlatformDouble::real().readInput(input, buffer, got);
            events.push_back({Event::Kind::read, names_[input], buffer.size(), got});
            return error;
        };
        double_.onCloseInput = [this](platform::Input input) -> ErrorNumber {
            events.push_back({Event::Kind::close, names_[input]});
            return {};
        };
    }

    // Each file's calls, checked against the rule, in the order of the opens.
    std::vector<std::string> checkedFiles(const std::string& manifestPath) const {
        std::vector<std::string> files;
        std::string open;  // the listed file open now
        std::size_t longest = 0;
        bool ended = false;
        for (const Event& event : events) {
            if (event.name == manifestPath) continue;
            SCOPED_TRACE(event.name);
            switch (event.kind) {
                case Event::Kind::open:
                    EXPECT_EQ(open, "") << "a second file opened while one is";
                    open = event.name;
                    files.push_back(open);
                    longest = 32768;
                    ended = false;
                    break;
                case Event::Kind::read:
                    EXPECT_EQ(event.name, open);
                    EXPECT_FALSE(ended) << "a read after the one that delivered nothing";
                    EXPECT_LE(event.request, longest);
                    EXPECT_EQ(event.request, longest) << "a request asks for what the last chunk had";
                    longest = std::min(longest, event.delivered);
                    ended = event.delivered == 0;
                    break;
                case Event::Kind::close:
                    EXPECT_EQ(event.name, open);
                    EXPECT_TRUE(ended) << "closed before a read delivered nothing";
                    open.clear();
                    break;
            }
        }
        EXPECT_EQ(open, "");
        return files;
    }

    std::vector<Event> events;

private:
    PlatformDouble double_;
    std::map<platform::Input, std::string> names_;
};

using ReadingOrder = InLanes;

INSTANTIATE_TEST_SUITE_P(, ReadingOrder, ::testing::ValuesIn(lanesUnderTest()), lanesName);

// Sizes at and around the chunk's, in two folders.
TEST_P(ReadingOrder, OneFileOpenAtATimeEachReadToAReadThatDeliversNothing) {
    TempDir temp;
    temp.write("mod/mod.ini", "[mod]\n");
    const std::size_t sizes[] = {0, 1, 55, 64, 100, 32767, 32768, 32769, 65536, 70000, 200000};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        temp.write((i % 2 == 0 ? "mod/a/f" : "mod/b/f") + std::to_string(sizes[i]),
                   std::string(sizes[i], 'x'));
    inLanes(true);
    const std::string dir = temp.path("mod");
    std::vector<std::string> written;
    {
        ReadingRecorder recorder;
        generateManifest(dir);
        written = recorder.checkedFiles(temp.path("mod/mod.manifest"));
        ASSERT_EQ(written.size(), std::size(sizes) + 1);
    }
    ReadingRecorder recorder;
    struct Quiet : FindingSink {
        void found(Finding, std::string_view, const ReadFailure*) override { ADD_FAILURE(); }
    } quiet;
    const VerifyCounts counts = verifyTree(dir, readManifest(temp.path("mod/mod.manifest")), quiet);
    EXPECT_TRUE(counts.matches());
    EXPECT_EQ(recorder.checkedFiles(temp.path("mod/mod.manifest")), written);
}

}  // namespace

// The component itself: more items waiting than it has slots, files and
// items without one mixed, each handed back once, in order, with its digest.
TEST(OrderedLanes, MoreItemsThanSlotsComeBackInOrder) {
    TempDir temp;
    // A long last chunk holds the oldest file back while the small ones finish.
    const std::string bigBytes(3 * 32768 + 32767, 'b');
    const std::string big = temp.write("big", bigBytes);
    std::vector<std::string> names{big};
    for (int i = 0; i < 300; ++i) names.push_back(temp.write("s" + std::to_string(i), std::to_string(i)));
    for (const Sha256Implementation which : lanesUnderTest()) {
        if (sha256LanesFor(which).compress == nullptr) continue;
        SCOPED_TRACE(sha256ImplementationName(which));
        ASSERT_TRUE(forceSha256Lanes(which, which == Sha256Implementation::portable ? 4 : 0));
        OrderedLanes<int> lanes(nullptr, 4);
        std::vector<std::pair<int, std::string>> back;
        const auto handBack = [&back](int& item, const FileDigest* content) {
            back.emplace_back(item, content ? hexText(content->digest) : std::string("none"));
        };
        std::vector<std::pair<int, std::string>> expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            lanes.next(handBack) = static_cast<int>(2 * i);
            File input(names[i], "rb");
            EXPECT_EQ(lanes.read(input), i == 0 ? bigBytes.size() : std::to_string(i - 1).size());
            const std::string bytes = i == 0 ? bigBytes : std::to_string(i - 1);
            Sha256 alone;
            alone.put(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            expected.emplace_back(static_cast<int>(2 * i), hexText(alone.finish()));
            if (i % 3 == 0) {
                lanes.next(handBack) = static_cast<int>(2 * i + 1);
                lanes.add();
                expected.emplace_back(static_cast<int>(2 * i + 1), "none");
            }
        }
        lanes.finish(handBack);
        EXPECT_EQ(back, expected);
    }
    forceSha256Lanes(Sha256Implementation::automatic);
}

// A hand-back that raises ends them: neither it nor the items after it are
// handed back again.
TEST(OrderedLanes, NothingIsHandedBackAfterAHandBackRaised) {
    OrderedLanes<int> lanes(nullptr, 8);
    std::vector<int> back;
    const auto handBack = [&back](int& item, const FileDigest*) {
        if (item == 2) throw Exception("two");
        back.push_back(item);
    };
    EXPECT_THROW(
        {
            for (int i = 0; i < 5; ++i) {
                lanes.next(handBack) = i;
                lanes.add();
            }
        },
        Exception);
    EXPECT_NO_THROW(lanes.next(handBack)) << "the item whose hand-back raised is met again";
    lanes.finish(handBack);
    EXPECT_EQ(back, (std::vector<int>{0, 1}));
}

}  // namespace mm
