// Which platform is in use: the real one, or a double a test installed.
#include "platform/platform.h"
#include "platform/scoped_platform.h"
#include "platform/streams.h"

namespace mm::platform {
namespace {

Platform* installed = nullptr;
Streams* installedStreams = nullptr;

}  // namespace

Platform& current() { return installed != nullptr ? *installed : native(); }

Streams& currentStreams() { return installedStreams != nullptr ? *installedStreams : nativeStreams(); }

ScopedPlatform::ScopedPlatform(Platform& replacement, Streams& streams)
    : previous_(installed), previousStreams_(installedStreams) {
    installed = &replacement;
    installedStreams = &streams;
}

ScopedPlatform::~ScopedPlatform() {
    installed = previous_;
    installedStreams = previousStreams_;
}

}  // namespace mm::platform
