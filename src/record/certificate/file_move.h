#pragma once

// The save of a certificate: moves the file from the temporary folder to the path the clerk chose.

#include <filesystem>

namespace certificate {

// A rename where the file system allows it. Onto another volume the file is copied beside the
// target, the copy renamed over it, and then the source removed, so that the target is never
// half-written. An existing file at the target is replaced. Throws CertificateError; the source then
// stays where it was.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace certificate
