#pragma once

#include <string>

namespace core {

// A random UUID (version 4) in its 36-character lower-case text form.
std::string uuid4();

} // namespace core
