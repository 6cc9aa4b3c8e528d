#include "core/local8bit.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

namespace core::local8bit {

namespace {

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
    auto text = to_qstring(QStringConverter::System, bytes);
    if (!text)
        return std::nullopt;
    // Some code-page converters map an undefined byte to a stand-in without reporting it; only a
    // lossless round trip counts as decoded.
    auto back = from_qstring(QStringConverter::System, *text);
    if (!back || std::string_view(back->constData(), static_cast<size_t>(back->size())) != bytes)
        return std::nullopt;
    return text->toStdString();
}

std::optional<std::string> encode(std::string_view utf8)
{
    auto text = to_qstring(QStringConverter::Utf8, utf8);
    if (!text)
        return std::nullopt;
    auto bytes = from_qstring(QStringConverter::System, *text);
    if (!bytes)
        return std::nullopt;
    // As above: a character the code page lacks must not turn into a silent "?".
    auto back = to_qstring(QStringConverter::System, std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())));
    if (!back || *back != *text)
        return std::nullopt;
    return bytes->toStdString();
}

} // namespace core::local8bit
