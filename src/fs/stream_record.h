// What every copy of a File shares: the open stream or input file, the
// number of copies that hold it, and how its lines are written. Private to
// the stream files and to the walk, which keeps one record for its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/streams.h"

namespace mm {

struct StreamRecord {
    // Those in use when the stream opened, for all its calls; null for the
    // standard streams, opened once for the whole process, which ask for the
    // ones in use.
    platform::Platform* system = nullptr;
    platform::Streams* streams = nullptr;
    std::string name;
    std::uint32_t holders = 0;                  // the File values that refer to it
    std::FILE* handle = nullptr;                // a stream to write; null once closed
    std::unique_ptr<char[]> buffer;             // the stream's, so it outlives the close
    platform::Input input = platform::noInput;  // or an input file
    platform::InputStatus status;
    bool translateNewlines = false;  // the stream layer writes LF as CR LF itself
    bool flushEachLine = false;      // standard error

    bool isOpen() const noexcept { return handle != nullptr || input != platform::noInput; }
    platform::Platform& platform() const noexcept {
        return system != nullptr ? *system : platform::current();
    }
    platform::Streams& streamCalls() const noexcept {
        return streams != nullptr ? *streams : platform::currentStreams();
    }
};

// A walk keeps the records of its input files and, once nothing holds one
// any more, gives it to the next file, its name's storage included, so a
// tree is read without an allocation per file, also while several of its
// files are open at once.
class SpareInputRecord {
public:
    // The inputs kept for reuse at most: more than are ever open at once.
    static constexpr std::size_t kept = 32;

    // A kept record that nothing else holds, else a new one (kept while
    // fewer than `kept` are).
    std::shared_ptr<StreamRecord> take();

private:
    std::vector<std::shared_ptr<StreamRecord>> spares_;
};

}  // namespace mm
