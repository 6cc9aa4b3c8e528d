#pragma once

// The certificate faces and templates of the source tree, for tests that compose certificates.
// Header only; the test links telva_certificate.

#include "record/certificate/fonts.h"
#include "support.h"

#include <string>

namespace testsupport {

// The four faces from "<source>/res/fonts/Expletus_Sans", registered once for the test program.
inline const certificate::FontRegistry& source_fonts()
{
    static const certificate::FontRegistry registry = [] {
        certificate::FontRegistry r;
        r.register_faces(source_dir() / certificate::font_folder);
        return r;
    }();
    return registry;
}

// "<source>/res/templates/", as a templates path.
inline std::string source_templates_path()
{
    return (source_dir() / "res" / "templates").string() + "/";
}

} // namespace testsupport
