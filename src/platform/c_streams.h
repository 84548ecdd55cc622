// The C runtime's stream calls that are the same on every platform.
#pragma once

#include "platform/platform.h"

namespace mm::platform {

class CRuntimeStreams : public Platform {
public:
    void bufferStream(std::FILE* stream, std::span<char> buffer) override;
    bool streamError(std::FILE* stream) override;
    std::size_t writeBlock(std::FILE* stream, const void* bytes, std::size_t size) override;
    void writeChar(std::FILE* stream, char c) override;
    void flushStream(std::FILE* stream) override;
    int closeStream(std::FILE* stream) override;
    std::FILE* standardErrorStream() override;
    std::FILE* standardOutputStream() override;
};

}  // namespace mm::platform
