/*
 * Keeps track of which faces Qt has accepted and under which family name, and builds QFont objects
 * from that. The table of faces and state_ run in parallel: index_of turns a name into the index
 * used for both. register_faces fills the state, while registered, missing and font only read it,
 * so registration has to come first.
 */
#include "record/certificate/fonts.h"

#include "core/console.h"
#include "core/paths.h"
#include "record/certificate/error.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace certificate {

namespace {

std::optional<std::size_t> index_of(std::string_view name)
{
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].name == name)
            return i;
    }
    return std::nullopt;
}

} // namespace

std::vector<FontFailure> FontRegistry::register_faces(const std::filesystem::path& folder)
{
    std::vector<FontFailure> failed;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        Registered& face = state_[i];
        // A repeated call retries only the faces that failed before and does not load a file into
        // Qt twice.
        if (face.ok)
            continue;
        // Stored before the attempt, so that missing() can name the file even when loading fails.
        face.tried = folder / faces[i].file;
        // Qt returns -1 for a file it cannot load. The family name is read from the font itself
        // and need not equal the name in the table, which is why it is kept.
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(core::path_to_utf8(face.tried)));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            failed.push_back({std::string(faces[i].name), face.tried});
            continue;
        }
        face.family = families.constFirst().toStdString();
        face.ok = true;
    }
    return failed;
}

bool FontRegistry::registered(std::string_view name) const
{
    const auto i = index_of(name);
    return i && state_[*i].ok;
}

std::vector<FontFailure> FontRegistry::missing() const
{
    std::vector<FontFailure> result;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (state_[i].ok)
            continue;
        // Before any attempt tried is empty, and the default location is reported, such as
        // "res/fonts/Expletus_Sans/ExpletusSans-Bold.ttf".
        result.push_back({std::string(faces[i].name),
                          state_[i].tried.empty() ? std::filesystem::path(font_folder) / faces[i].file
                                                  : state_[i].tried});
    }
    return result;
}

std::optional<QFont> FontRegistry::font(std::string_view name, double points) const
{
    const auto i = index_of(name);
    if (!i || !state_[*i].ok)
        return std::nullopt;
    QFont font(QString::fromStdString(state_[*i].family));
    // Files of one type family can share a family name; weight and slant then select the cut, bold
    // and italic both for "Expletus_SansBI".
    font.setWeight(faces[*i].bold ? QFont::Bold : QFont::Normal);
    font.setItalic(faces[*i].italic);
    font.setPointSizeF(points);
    // Advances as the face defines them, not rounded to the device's pixels.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

FontRegistry& fonts()
{
    // Created on the first call; every later call returns the same object, so faces registered at
    // start are seen by compose.
    static FontRegistry registry;
    return registry;
}

std::vector<FontFailure> register_fonts()
{
    std::vector<FontFailure> failed = fonts().register_faces(std::filesystem::path(font_folder));
    for (const FontFailure& f : failed)
        core::console::line("Schriftart " + f.name + " nicht lesbar: " + core::path_to_utf8(f.file)
                            + " (Bescheinigungen können nicht erstellt werden)");
    return failed;
}

std::string missing_fonts_message(const std::vector<FontFailure>& missing)
{
    std::string names;
    for (const FontFailure& f : missing) {
        if (!names.empty())
            names += ", ";
        names += in_quotes(f.name) + " (" + core::path_to_utf8(f.file) + ")";
    }
    // An empty list would fall through to the plural sentence without names, so callers test for
    // that first, as compose does.
    if (missing.size() == 1)
        return "Die Schriftart " + names
               + " konnte nicht gelesen werden. Ohne sie kann keine Bescheinigung erstellt werden.";
    return "Die Schriftarten " + names
           + " konnten nicht gelesen werden. Ohne sie kann keine Bescheinigung erstellt werden.";
}

} // namespace certificate
