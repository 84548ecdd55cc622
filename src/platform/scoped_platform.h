// Installs another platform and other streams for the length of a scope:
// the test double's hook.
#pragma once

#include "platform/platform.h"
#include "platform/streams.h"

namespace mm::platform {

class ScopedPlatform {
public:
    ScopedPlatform(Platform& replacement, Streams& streams);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
    Streams* previousStreams_;
};

}  // namespace mm::platform
