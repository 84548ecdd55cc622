#include "platform/c_streams.h"

namespace mm::platform {

std::size_t CRuntimeStreams::readBlock(std::FILE* stream, void* buffer, std::size_t size) {
    // A stream at its end delivers nothing more, as C streams do; some C
    // libraries would still ask the system again on an unbuffered stream.
    if (std::feof(stream) != 0) return 0;
    return std::fread(buffer, 1, size, stream);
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
