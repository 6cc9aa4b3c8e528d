#pragma once

// Independent oracles for PDF and QR output: poppler's pdftotext, pdffonts, pdfinfo, pdfimages and
// pdftoppm, qpdf's command line and zbar's zbarimg, run as programs. Header only.
//
//   auto page = testsupport::pdf::words(pdf, 1);            // words with their boxes, top-down
//   EXPECT_EQ(testsupport::pdf::decode_qr(png), uuid);

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport::pdf {

struct Run {
    int status = -1;
    std::string out;
};

inline std::string quote(const std::filesystem::path& path)
{
    std::string q = "'";
    for (char c : path.string()) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a shell command; its standard output, standard error discarded.
inline Run run(const std::string& command)
{
    Run result;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline int page_count(const std::filesystem::path& pdf)
{
    const Run r = run("qpdf --show-npages " + quote(pdf));
    return r.status == 0 ? std::stoi(r.out) : -1;
}

// qpdf --check finds no damage.
inline bool qpdf_check(const std::filesystem::path& pdf)
{
    return run("qpdf --check " + quote(pdf)).status == 0;
}

// A word as pdftotext -bbox gives it: points from the page's top-left corner, y downwards.
struct Word {
    std::string text;
    double x_min, y_min, x_max, y_max;
};

struct Page {
    double width = 0, height = 0;
    std::vector<Word> words;

    const Word* find(const std::string& text) const
    {
        for (const Word& w : words) {
            if (w.text == text)
                return &w;
        }
        return nullptr;
    }

    // The words on the same line as the given one (same box bottom), from left to right, joined
    // by one blank.
    std::string line_of(const Word& first) const
    {
        std::vector<const Word*> line;
        for (const Word& w : words) {
            if (std::abs(w.y_max - first.y_max) < 0.01 && w.x_min >= first.x_min && w.x_min < first.x_min + 300)
                line.push_back(&w);
        }
        std::sort(line.begin(), line.end(), [](const Word* a, const Word* b) { return a->x_min < b->x_min; });
        std::string text;
        for (const Word* w : line)
            text += (text.empty() ? "" : " ") + w->text;
        return text;
    }
};

inline std::string unescape_html(std::string text)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::strlen(from), to);
    }
    return text;
}

inline Page words(const std::filesystem::path& pdf, int page)
{
    const std::string n = std::to_string(page);
    const Run r = run("pdftotext -bbox -f " + n + " -l " + n + " " + quote(pdf) + " -");
    Page result;
    std::smatch m;
    static const std::regex page_re(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re");
    if (std::regex_search(r.out, m, page_re)) {
        result.width = std::stod(m[1]);
        result.height = std::stod(m[2]);
    }
    static const std::regex word_re(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), word_re); it != std::sregex_iterator(); ++it) {
        const std::smatch& w = *it;
        result.words.push_back(
            {unescape_html(w[5]), std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4])});
    }
    return result;
}

// The whole text of one page.
inline std::string text(const std::filesystem::path& pdf, int page)
{
    const std::string n = std::to_string(page);
    return run("pdftotext -f " + n + " -l " + n + " " + quote(pdf) + " -").out;
}

// One line of pdffonts.
struct Font {
    std::string name;
    std::string type;
    bool embedded = false;
};

inline std::vector<Font> fonts(const std::filesystem::path& pdf)
{
    const Run r = run("pdffonts " + quote(pdf));
    std::vector<Font> result;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    // name, type (one or more words), encoding, emb, sub, uni, object, generation
    static const std::regex font_re(R"(^(\S+)\s+(.+?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
    while (std::getline(lines, line)) {
        if (n++ < 2)
            continue;
        std::smatch m;
        if (std::regex_match(line, m, font_re))
            result.push_back({m[1], m[2], m[4] == "yes"});
    }
    return result;
}

// The boxes of one page as pdfinfo gives them: left, bottom, right, top.
using Box = std::array<double, 4>;
struct Boxes {
    Box media{}, crop{}, bleed{}, trim{}, art{};
};

inline Boxes boxes(const std::filesystem::path& pdf, int page)
{
    const std::string n = std::to_string(page);
    const Run r = run("pdfinfo -box -f " + n + " -l " + n + " " + quote(pdf));
    Boxes result;
    const std::pair<const char*, Box*> names[] = {{"MediaBox", &result.media},
                                                  {"CropBox", &result.crop},
                                                  {"BleedBox", &result.bleed},
                                                  {"TrimBox", &result.trim},
                                                  {"ArtBox", &result.art}};
    for (const auto& [name, box] : names) {
        const std::regex re(std::string("Page\\s+") + n + " " + name
                            + R"(:\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+))");
        std::smatch m;
        if (std::regex_search(r.out, m, re))
            *box = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
    }
    return result;
}

// The symbols zbar reads in the image, one per line; empty when it finds none.
inline std::string decode_qr(const std::filesystem::path& image)
{
    Run r = run("zbarimg -q --raw " + quote(image));
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}

// The page drawn as a PNG at the given resolution; the file's path.
inline std::filesystem::path render(const std::filesystem::path& pdf, int page, int dpi,
                                    const std::filesystem::path& out_without_suffix)
{
    const std::string n = std::to_string(page);
    run("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " " + quote(pdf) + " "
        + quote(out_without_suffix));
    std::filesystem::path png = out_without_suffix;
    png += ".png";
    return png;
}

// The images embedded in one page, extracted as PNG files into the folder, in page order.
inline std::vector<std::filesystem::path> images(const std::filesystem::path& pdf, int page,
                                                 const std::filesystem::path& folder)
{
    const std::string n = std::to_string(page);
    const std::filesystem::path prefix = folder / ("page" + n);
    run("pdfimages -png -f " + n + " -l " + n + " " + quote(pdf) + " " + quote(prefix));
    std::vector<std::filesystem::path> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("page" + n + "-", 0) == 0)
            result.push_back(entry.path());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The document's objects as qpdf's JSON gives them: "obj:N G R" to {"value": ...} or
// {"stream": {"dict": ...}}.
inline nlohmann::json objects(const std::filesystem::path& pdf)
{
    const Run r = run("qpdf --json=2 --json-key=qpdf " + quote(pdf));
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("qpdf"))
        return nlohmann::json::object();
    return doc["qpdf"].at(1);
}

// The decoded bytes of a stream object, by its number.
inline std::string stream_data(const std::filesystem::path& pdf, int object)
{
    return run("qpdf --show-object=" + std::to_string(object) + " --filtered-stream-data " + quote(pdf)).out;
}

// A font descriptor of the document: its font's name (without a subset tag), ascent and descent in
// thousandths of the size, and the size of its embedded TrueType program (0: none).
struct FontDescriptor {
    std::string name;
    double ascent = 0, descent = 0;
    std::size_t program_size = 0;
};

inline int object_number(const std::string& reference)
{
    return std::stoi(reference); // "12 0 R"
}

inline std::vector<FontDescriptor> font_descriptors(const std::filesystem::path& pdf)
{
    std::vector<FontDescriptor> result;
    const nlohmann::json objs = objects(pdf);
    for (const auto& [key, object] : objs.items()) {
        if (!object.contains("value") || !object["value"].is_object())
            continue;
        const nlohmann::json& dict = object["value"];
        if (dict.value("/Type", "") != "/FontDescriptor")
            continue;
        FontDescriptor d;
        std::string name = dict.value("/FontName", "/");
        name = name.substr(1);
        if (const auto plus = name.find('+'); plus != std::string::npos && plus == 6)
            name = name.substr(7);
        d.name = name;
        d.ascent = dict.value("/Ascent", 0.0);
        d.descent = dict.value("/Descent", 0.0);
        if (dict.contains("/FontFile2") && dict["/FontFile2"].is_string())
            d.program_size = stream_data(pdf, object_number(dict["/FontFile2"])).size();
        result.push_back(d);
    }
    return result;
}

inline std::optional<FontDescriptor> font_descriptor(const std::filesystem::path& pdf, const std::string& name)
{
    for (const FontDescriptor& d : font_descriptors(pdf)) {
        if (d.name == name)
            return d;
    }
    return std::nullopt;
}

} // namespace testsupport::pdf
