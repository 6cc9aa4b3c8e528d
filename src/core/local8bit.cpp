#include "core/local8bit.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>

namespace core::local8bit {

namespace {

std::atomic<bool> latin1{false};

QStringConverter::Encoding code_page()
{
    return latin1 ? QStringConverter::Latin1 : QStringConverter::System;
}

// One call converts the whole text: a sequence cut off at its end is an error, not a rest kept
// for a next call. An initial byte order mark stays a character: these files are taken byte for byte.
constexpr auto whole_text = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

std::optional<QString> to_qstring(QStringConverter::Encoding encoding, std::string_view bytes)
{
    QStringDecoder decoder(encoding, whole_text);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> from_qstring(QStringConverter::Encoding encoding, const QString& text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<std::string> decode(std::string_view bytes)
{
    auto text = to_qstring(code_page(), bytes);
    if (!text)
        return std::nullopt;
    // Some code-page converters map an undefined byte to a stand-in without reporting it; only a
    // lossless round trip counts as decoded.
    auto back = from_qstring(code_page(), *text);
    if (!back || std::string_view(back->constData(), static_cast<size_t>(back->size())) != bytes)
        return std::nullopt;
    return text->toStdString();
}

std::optional<std::string> encode(std::string_view utf8)
{
    auto text = to_qstring(QStringConverter::Utf8, utf8);
    if (!text)
        return std::nullopt;
    auto bytes = from_qstring(code_page(), *text);
    if (!bytes)
        return std::nullopt;
    // As above: a character the code page lacks must not turn into a silent "?".
    auto back = to_qstring(code_page(), std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())));
    if (!back || *back != *text)
        return std::nullopt;
    return bytes->toStdString();
}

std::string fit(std::string_view utf8, bool& replaced)
{
    replaced = false;
    if (encode(utf8))
        return std::string(utf8);
    // Character by character; what is no UTF-8 at all counts as a character the code page lacks.
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    std::string out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const std::string one = text.mid(i, length).toStdString();
        if (text.at(i) != QChar::ReplacementCharacter && encode(one)) {
            out += one;
        } else {
            out += '?';
            replaced = true;
        }
        i += length;
    }
    return out;
}

namespace testing {
ScopedLatin1CodePage::ScopedLatin1CodePage() { latin1 = true; }
ScopedLatin1CodePage::~ScopedLatin1CodePage() { latin1 = false; }
} // namespace testing

} // namespace core::local8bit
