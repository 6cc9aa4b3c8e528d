#pragma once

// The few Unicode properties this folder needs, from tables of its own so that they are the same
// on every platform and in every locale.

#include <string>
#include <string_view>

namespace core::unicode {

// False for control, format, surrogate, private-use, unassigned and separator characters.
bool printable(char32_t cp);

// The lower case of UTF-8 text, character by character (no context rules); bytes that are not
// UTF-8 stay as they are.
std::string to_lower(std::string_view utf8);

} // namespace core::unicode
