// Which platform is in use: the real one, or a double a test installed.
#include "platform/platform.h"
#include "platform/scoped_platform.h"

namespace mm::platform {
namespace {

Platform* installed = nullptr;

}  // namespace

Platform& current() { return installed != nullptr ? *installed : native(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed) { installed = &replacement; }

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

}  // namespace mm::platform
