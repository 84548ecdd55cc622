#include "platform/c_streams.h"

namespace mm::platform {

void CRuntimeStreams::bufferStream(std::FILE* stream, std::span<char> buffer) {
    // Only arguments out of range fail, and these are not.
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
}

bool CRuntimeStreams::streamError(std::FILE* stream) { return std::ferror(stream) != 0; }

std::size_t CRuntimeStreams::writeBlock(std::FILE* stream, const void* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, stream);
}

void CRuntimeStreams::writeChar(std::FILE* stream, char c) { std::fputc(c, stream); }

void CRuntimeStreams::flushStream(std::FILE* stream) { std::fflush(stream); }

int CRuntimeStreams::closeStream(std::FILE* stream) { return std::fclose(stream); }

std::FILE* CRuntimeStreams::standardErrorStream() { return stderr; }

std::FILE* CRuntimeStreams::standardOutputStream() { return stdout; }

}  // namespace mm::platform
