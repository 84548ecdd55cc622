// The manifest writer on a whole tree, through the product's own driver, once
// for each compression this processor runs: every single-stream compression
// (with the lanes held to one, the single-stream path), every lanes
// compression at its natural width, and the automatic choice. The rows take
// turns, one run of each per round; each row's median wall time is printed
// with its ratio to the automatic row's. Every run must write the same
// mod.manifest, and the one given with --expect (the product's) if any.
//
//     manifest_bench [--runs N] [--warmup N] [--expect FILE] [--only ROW,...] [--json] TREE
//     manifest_bench --list [--json]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/driver.h"
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"
#include "failure/failure.h"
#include "fs/process.h"

namespace {

// One measured configuration and its results. The two compressions and the width are forced
// together before every timed run, and seconds gains one entry per round, in run order. The name
// is more than a label: --only matches against it, and the table finds its base by it.
struct Row {
    std::string name;
    mm::Sha256Implementation single;
    mm::Sha256Implementation lanes;
    std::size_t width;  // 0: the compression's natural width
    std::vector<double> seconds;
};

// The automatic lanes may be two compressions, chosen in each call by its busy lanes.
std::string lanesName(const mm::Sha256LaneCompression& lanes) {
    // Gives one compression's label, the implementation's name, " x" and the width, so a width of
    // 3 ends in " x3".
    const auto name = [](const mm::Sha256LaneCompression& one) {
        return std::string(mm::sha256ImplementationName(one.which)) + " x" + std::to_string(one.width);
    };
    // Only the value automatic stands for a pair; with any other, the compression is labelled by
    // itself and the plan is not consulted.
    if (lanes.which != mm::Sha256Implementation::automatic) return name(lanes);
    const mm::Sha256LanePlan& plan = mm::sha256LanePlan();
    return name(plan.narrow) + " or " + name(plan.wide) + " by busy lanes";
}

// Builds the rows this processor can run, with empty timings. The order counts: each round runs
// the rows in it, and without --expect the first row left after --only supplies the reference
// manifest.
std::vector<Row> everyRow() {
    using mm::Sha256Implementation;
    std::vector<Row> rows;
    for (const Sha256Implementation which : {Sha256Implementation::portable, Sha256Implementation::avx2,
                                             Sha256Implementation::shaNi, Sha256Implementation::armv8}) {
        // A null function marks a compression that cannot run here; its row is left out, so
        // force() is not asked for it later.
        if (mm::sha256CompressFor(which) == nullptr) continue;
        // Width 1 holds the lanes to a single one, so the time depends on the single-stream
        // compression named in the row.
        rows.push_back({"single " + std::string(mm::sha256ImplementationName(which)),
                        which,
                        Sha256Implementation::portable,
                        1,
                        {}});
    }
    for (const Sha256Implementation which :
         {Sha256Implementation::portable, Sha256Implementation::shaNi, Sha256Implementation::avx2,
          Sha256Implementation::avx512, Sha256Implementation::armv8}) {
        const mm::Sha256LaneCompression lanes = mm::sha256LanesFor(which);
        if (lanes.compress == nullptr) continue;
        // Only the lanes are pinned here. The single stream stays automatic, and width 0 asks for
        // the natural width that the label already shows.
        rows.push_back({"lanes " + lanesName(lanes), Sha256Implementation::automatic, which, 0, {}});
    }
    // printTable() looks for exactly this name to find the base of its ratios, so a change here
    // must be made there too.
    rows.push_back({"automatic", Sha256Implementation::automatic, Sha256Implementation::automatic, 0, {}});
    return rows;
}

// Sets both choices, which then hold for the following runs until they are forced again. A refusal
// ends the program with status 2, since a run under another compression would be timed under the
// wrong name.
void force(const Row& row) {
    if (!mm::forceSha256Implementation(row.single) || !mm::forceSha256Lanes(row.lanes, row.width)) {
        std::fprintf(stderr, "manifest_bench: %s cannot be forced here\n", row.name.c_str());
        std::exit(2);
    }
}

struct Automatic {
    std::string single;
    std::string lanes;
};

// Puts both choices back to automatic first and only then reads the names, so an earlier forced
// choice cannot show in the result. The reset outlasts the call, and main relies on it as well.
Automatic automaticChoice() {
    mm::forceSha256Implementation(mm::Sha256Implementation::automatic);
    mm::forceSha256Lanes(mm::Sha256Implementation::automatic);
    return {std::string(mm::sha256ImplementationName(mm::sha256Implementation())),
            lanesName(mm::sha256Lanes())};
}

// The processor as the kernel names it, with its family and model numbers.
std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, name, family, model;
    // Stops at the first blank line, which ends the first processor's block; the others are not
    // read.
    while (std::getline(cpuinfo, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Cuts the padding before the colon. From "cpu family\t: 6" the key becomes "cpu family"
        // and the value, two places past the colon, "6". A key of blanks alone becomes empty, as
        // npos + 1 is 0.
        key.erase(key.find_last_not_of(" \t") + 1);
        // A line that ends at its colon has no value; the length check keeps substr from throwing
        // on a start beyond the end.
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "model name") name = value;
        if (key == "cpu family") family = value;
        if (key == "model") model = value;
    }
    if (name.empty()) return "unknown";
    if (!family.empty() && !model.empty()) name += " (family " + family + ", model " + model + ")";
    return name;
}

// Reads in binary so that manifests are compared byte for byte, line ends included. A file that
// cannot be opened ends the program with status 2.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "manifest_bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the product's driver on the tree, in seconds.
double runOnce(const std::string& program, const std::string& tree) {
    const std::vector<std::string> arguments{program, tree};
    const auto started = std::chrono::steady_clock::now();
    // Starts as a failure, so an exception caught below takes the same exit as a driver that
    // returns nonzero.
    int status = 1;
    try {
        status = mm::main(arguments);
    } catch (const mm::Exception& failure) {
        std::fprintf(stderr, "manifest_bench: %s\n", failure.message().c_str());
    }
    // The clock is read before the status is looked at; a failed run ends the program, so no time
    // from one reaches a row.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (status != 0) {
        std::fprintf(stderr, "manifest_bench: the writer failed on %s\n", tree.c_str());
        std::exit(1);
    }
    return elapsed.count();
}

// Takes a copy, so sorting leaves the row's own times in run order for the JSON. It needs at least
// one value. For 3, 1, 2 it gives 2; for 4, 1, 3, 2 the half is 2 and the result (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A JSON string: rows and paths here hold no control characters, only
// quotes and backslashes may need escaping.
std::string jsonText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// Gathers the whole object before printing it in one piece. Times appear in run order,
// unsummarised; under --list each row has an empty array.
void printJson(const Automatic& automatic, const std::vector<Row>& rows, std::string_view manifest) {
    std::ostringstream out;
    out.precision(6);
    out << "{\"processor\": " << jsonText(processorName())
        << ", \"automatic\": {\"single\": " << jsonText(automatic.single)
        << ", \"lanes\": " << jsonText(automatic.lanes) << "}, \"manifest\": " << jsonText(manifest)
        << ", \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out << (i == 0 ? "" : ", ") << "{\"name\": " << jsonText(rows[i].name) << ", \"seconds\": [";
        for (std::size_t j = 0; j < rows[i].seconds.size(); ++j) {
            // With fixed, the precision of 6 means digits after the point: half a second prints as
            // 0.500000.
            out << (j == 0 ? "" : ", ") << std::fixed << rows[i].seconds[j];
        }
        out << "]}";
    }
    out << "]}\n";
    std::fputs(out.str().c_str(), stdout);
}

void printTable(const std::string& tree, int runs, const Automatic& automatic, const std::vector<Row>& rows,
                std::string_view manifest) {
    std::printf("processor: %s\n", processorName().c_str());
    std::printf("automatic here: single %s, lanes %s\n", automatic.single.c_str(), automatic.lanes.c_str());
    std::printf("tree %s, %d rounds (one run of each row a round), medians\n", tree.c_str(), runs);
    // Stays 0 when --only leaves out the automatic row; the last column then shows "-" instead of
    // dividing by zero.
    double base = 0;
    for (const Row& row : rows) {
        if (row.name == "automatic" && !row.seconds.empty()) base = median(row.seconds);
    }
    std::printf("%-24s %9s %9s %9s %12s\n", "row", "median s", "min s", "max s", "/ automatic");
    for (const Row& row : rows) {
        if (row.seconds.empty()) {
            std::printf("%-24s\n", row.name.c_str());
            continue;
        }
        const double middle = median(row.seconds);
        std::printf("%-24s %9.3f %9.3f %9.3f", row.name.c_str(), middle,
                    *std::min_element(row.seconds.begin(), row.seconds.end()),
                    *std::max_element(row.seconds.begin(), row.seconds.end()));
        if (base > 0) {
            // Above 1 is slower than automatic: medians of 1.2 s against 1.0 s print 1.200.
            std::printf(" %12.3f\n", middle / base);
        } else {
            std::printf(" %12s\n", "-");
        }
    }
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::printf("mod.manifest: %.*s\n", static_cast<int>(manifest.size()), manifest.data());
}

[[noreturn]] void usage() {
    std::fputs(
        "usage: manifest_bench [--runs N] [--warmup N] [--expect FILE] [--only ROW,...] [--json] TREE\n"
        "       manifest_bench --list [--json]\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int warmup = 1;
    bool json = false;
    bool list = false;
    std::string expectPath, only, tree;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Takes the word after the option and moves i past it, so the loop does not read it again
        // as an argument. An option in last place has no value and ends in usage().
        const auto value = [&]() -> std::string {
            if (i + 1 == argc) usage();
            return argv[++i];
        };
        if (argument == "--runs") {
            runs = std::atoi(value().c_str());
        } else if (argument == "--warmup") {
            warmup = std::atoi(value().c_str());
        } else if (argument == "--expect") {
            expectPath = value();
        } else if (argument == "--only") {
            // The commas at both ends let the search below match whole names only: "automatic" is
            // sought as ",automatic,", so part of a longer name does not count.
            only = "," + value() + ",";
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--list") {
            list = true;
        } else if (!argument.starts_with("--") && tree.empty()) {
            tree = argument;
        } else {
            usage();
        }
    }
    // atoi gives 0 for text that is no number, so such a --runs is refused here, while such a
    // --warmup means none. Only --list does without a tree.
    if (runs < 1 || warmup < 0 || (tree.empty() && !list)) usage();

    const Automatic automatic = automaticChoice();
    std::vector<Row> rows = everyRow();
    if (!only.empty()) {
        // Row names hold spaces, so a list must reach the program as one argument. A name that
        // fits no row is passed over unless no row is left at all.
        std::erase_if(rows,
                      [&](const Row& row) { return only.find("," + row.name + ",") == std::string::npos; });
        if (rows.empty()) usage();
    }
    if (list) {
        if (json) {
            printJson(automatic, rows, "not written");
        } else {
            std::printf("automatic here: single %s, lanes %s\nrows:\n", automatic.single.c_str(),
                        automatic.lanes.c_str());
            for (const Row& row : rows) std::printf("  %s\n", row.name.c_str());
        }
        return 0;
    }

    try {
        mm::prepareProcess();
    } catch (const mm::Exception& failure) {
        std::fprintf(stderr, "manifest_bench: %s\n", failure.message().c_str());
        return 2;
    }
    // The driver passes over, without failing, what is no mod; then no run
    // would write the manifest the runs are checked by.
    std::error_code error;
    // With the error_code overloads, a path that cannot be examined answers false instead of
    // throwing, and gets the same message.
    if (!std::filesystem::is_directory(tree, error) ||
        !std::filesystem::exists(std::filesystem::path(tree) / "mod.ini", error)) {
        std::fprintf(stderr, "manifest_bench: %s is no folder with a mod.ini\n", tree.c_str());
        return 2;
    }
    const std::string manifestPath = tree + "/mod.manifest";
    // These run under the automatic choice that automaticChoice() left in force; their times are
    // dropped, but a failure still ends the program.
    for (int i = 0; i < warmup; ++i) runOnce(argv[0], tree);
    // Without --expect, the first row's manifest is the one all others must match.
    std::optional<std::string> expected;
    if (!expectPath.empty()) expected = fileBytes(expectPath);
    std::string firstRow;
    // Going round by round spreads a slow drift of the machine over all rows instead of loading it
    // onto one.
    for (int round = 0; round < runs; ++round) {
        for (Row& row : rows) {
            force(row);
            row.seconds.push_back(runOnce(argv[0], tree));
            // Read back after the clock has stopped, so neither this nor the comparison counts in
            // the row's time. It must happen before the next run replaces the file.
            const std::string written = fileBytes(manifestPath);
            if (!expected) {
                expected = written;
                firstRow = row.name;
            }
            if (written != *expected) {
                std::fprintf(stderr, "manifest_bench: %s wrote another mod.manifest than %s\n",
                             row.name.c_str(), expectPath.empty() ? firstRow.c_str() : expectPath.c_str());
                // Status 1 means a run failed or its manifest differs; trouble with the arguments
                // or the setup gives 2.
                return 1;
            }
        }
    }
    // Called only for its reset, as the last row's forced choice would otherwise remain; the names
    // printed are those taken at the start.
    automaticChoice();
    const std::string agreement =
        expectPath.empty() ? "every run wrote the same one" : "every run wrote the same one as " + expectPath;
    if (json) {
        printJson(automatic, rows, agreement);
    } else {
        printTable(tree, runs, automatic, rows, agreement);
    }
    return 0;
}
