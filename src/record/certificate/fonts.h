#pragma once

// The four certificate faces, registered once per process under their own names; the
// certificate draws with "Expletus_Sans" only, but needs all four to be readable.
//
//   const auto failed = certificate::register_fonts();   // in main, after the QApplication
//   QFont font = certificate::fonts().font("Expletus_Sans", 10);
//
// Needs a QGuiApplication.

#include <QFont>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certificate {

struct Face {
    std::string_view name; // the registered name
    std::string_view file; // in the font folder
    bool bold;
    bool italic;
};

inline constexpr std::array<Face, 4> faces{{
    {"Expletus_Sans", "ExpletusSans-Regular.ttf", false, false},
    {"Expletus_SansBd", "ExpletusSans-Bold.ttf", true, false},
    {"Expletus_SansIt", "ExpletusSans-Italic.ttf", false, true},
    {"Expletus_SansBI", "ExpletusSans-BoldItalic.ttf", true, true},
}};

inline constexpr std::string_view font_folder = "res/fonts/Expletus_Sans";
// The face all certificate text is drawn in.
inline constexpr std::string_view text_face = "Expletus_Sans";

// A face that could not be registered, and the file it was to come from.
struct FontFailure {
    std::string name;
    std::filesystem::path file;
};

class FontRegistry {
public:
    // Registers every face of the table that is not registered yet from the folder; returns the
    // faces that failed in this call (a missing or unreadable file).
    std::vector<FontFailure> register_faces(const std::filesystem::path& folder);

    bool registered(std::string_view name) const;
    // The faces that are still missing: every face never registered, with the file last tried.
    std::vector<FontFailure> missing() const;

    // The face at the given size in points; nullopt when it is not registered. Characters the
    // face lacks are drawn from a fallback face that has them.
    std::optional<QFont> font(std::string_view name, double points) const;

private:
    struct Registered {
        std::string family;
        std::filesystem::path tried;
        bool ok = false;
    };
    std::array<Registered, faces.size()> state_{};
};

// The registry of this process.
FontRegistry& fonts();

// Registers the four faces from "res/fonts/Expletus_Sans" in the working directory into fonts();
// prints one console line for each face that cannot be read and returns those faces.
std::vector<FontFailure> register_fonts();

// The German sentence for faces that are missing, e.g. for an alert.
std::string missing_fonts_message(const std::vector<FontFailure>& missing);

} // namespace certificate
