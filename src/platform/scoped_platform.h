// Installs another platform for the length of a scope: the test double's hook.
#pragma once

#include "platform/platform.h"

namespace mm::platform {

class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace mm::platform
