/*
 * Constructs the root failure, keeping the message and the raise location.
 */
#include "failure/failure.h"

#include <utility>

namespace mm {

Exception::Exception(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

}  // namespace mm
