#include "record/certificate/pdf_merge.h"

#include "record/certificate/error.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <exception>
#include <optional>
#include <vector>

namespace certificate {

namespace {

std::unique_ptr<QPDF> open_pdf(const char* description, const char* data, std::size_t size)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile(description, data, size);
    return pdf;
}

// Adds the object to the resources of the page (or form) under a new name and returns the name.
std::string add_resource(QPDFObjectHandle& resources, const char* kind, const char* prefix, QPDFObjectHandle object)
{
    resources.mergeResources(QPDFObjectHandle::parse(std::string("<< ") + kind + " << >> >>"));
    int min_suffix = 1;
    const std::string name = resources.getUniqueResourceName(prefix, min_suffix);
    resources.getKey(kind).replaceKey(name, object);
    return name;
}

QPDFObjectHandle resources_of(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    return resources;
}

// Draws the content on top of what the page shows, the page's own content kept in its own
// graphics state.
void draw_over(QPDF& pdf, QPDFPageObjectHelper& page, const std::string& content)
{
    page.addPageContents(pdf.newStream("q\n"), true);
    page.addPageContents(pdf.newStream("\nQ\n" + content), false);
}

// A 1-bit grey image XObject of the rows of a QImage::Format_Mono image.
QPDFObjectHandle image_object(QPDF& pdf, const QImage& source)
{
    const QImage image = source.format() == QImage::Format_Mono ? source : source.convertToFormat(QImage::Format_Mono);
    const std::size_t row = (static_cast<std::size_t>(image.width()) + 7) / 8;
    std::string data;
    data.reserve(row * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        data.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    // A set bit is colour 1 of the image; in DeviceGray a 1 is white unless decoded the other way.
    const bool one_is_dark = image.colorCount() == 2 && qGray(image.color(1)) < qGray(image.color(0));
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height()));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
    if (one_is_dark)
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    return stream;
}

std::string number(double value)
{
    return QUtil::double_to_string(value, 4, true);
}

} // namespace

// qpdf copies objects of a foreign document lazily, at write time: every source document and the
// bytes it was read from live as long as the output.
struct MergedDocument::Sources {
    QPDF output;
    QByteArray layer_bytes;
    std::unique_ptr<QPDF> layers;
    std::vector<QPDFPageObjectHelper> layer_pages;
    std::string template_bytes;
    std::unique_ptr<QPDF> source;
    std::optional<QPDFPageObjectHelper> template_page;
    int pages = 0;
};

MergedDocument::MergedDocument(QByteArray layers, std::string template_bytes, const std::string& template_name)
    : sources_(std::make_unique<Sources>())
{
    Sources& s = *sources_;
    try {
        s.template_bytes = std::move(template_bytes);
        s.source = open_pdf(template_name.c_str(), s.template_bytes.data(), s.template_bytes.size());
        // Size and boxes inherited from the page tree belong to the page itself once it is copied.
        s.source->pushInheritedAttributesToPage();
        const auto pages = QPDFPageDocumentHelper(*s.source).getAllPages();
        if (!pages.empty())
            s.template_page = pages.front();
    } catch (const std::exception&) {
        throw CertificateError("Die Vorlage " + in_quotes(template_name)
                               + " ist keine lesbare PDF-Datei. Die Bescheinigung wurde nicht erstellt.");
    }
    if (!s.template_page)
        throw CertificateError("Die Vorlage " + in_quotes(template_name)
                               + " enthält keine Seite. Die Bescheinigung wurde nicht erstellt.");
    try {
        s.output.setSuppressWarnings(true);
        s.output.emptyPDF();
        s.layer_bytes = std::move(layers);
        s.layers = open_pdf("overlay", s.layer_bytes.constData(), static_cast<std::size_t>(s.layer_bytes.size()));
        s.layer_pages = QPDFPageDocumentHelper(*s.layers).getAllPages();
    } catch (const std::exception& e) {
        throw CertificateError(std::string("Die Seiten der Bescheinigung konnten nicht gelesen werden (") + e.what()
                               + ").");
    }
}

MergedDocument::~MergedDocument() = default;

int MergedDocument::page_count() const
{
    return sources_->pages;
}

void MergedDocument::add_page(const PlacedImage& image)
{
    Sources& s = *sources_;
    if (static_cast<std::size_t>(s.pages) >= s.layer_pages.size())
        throw CertificateError("Für die Seite " + std::to_string(s.pages + 1)
                               + " der Bescheinigung fehlt die gezeichnete Ebene.");
    try {
        QPDFPageObjectHelper& layer = s.layer_pages[static_cast<std::size_t>(s.pages)];
        QPDFObjectHandle layer_resources = resources_of(layer);
        const std::string image_name =
            add_resource(layer_resources, "/XObject", "/Im", image_object(*s.layers, image.image));
        draw_over(*s.layers, layer,
                  "q\n" + number(image.side) + " 0 0 " + number(image.side) + " " + number(image.x) + " "
                      + number(image.y) + " cm\n" + image_name + " Do\nQ\n");
        QPDFObjectHandle form = layer.getFormXObjectForPage();

        // A page dictionary of its own; the template's content and fonts are shared, not changed.
        QPDFPageDocumentHelper output_pages(s.output);
        output_pages.addPage(s.template_page->shallowCopyPage(), false);
        QPDFPageObjectHelper page = output_pages.getAllPages().back();
        QPDFObjectHandle resources = resources_of(page);
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        resources.replaceKey("/XObject",
                             xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary());
        const std::string form_name = add_resource(resources, "/XObject", "/Fx", s.output.copyForeignObject(form));
        // The identity matrix: the layer's items keep their coordinates on any template size.
        draw_over(s.output, page, "q\n" + form_name + " Do\nQ\n");
        ++s.pages;
    } catch (const std::exception& e) {
        throw CertificateError(std::string("Die Seite der Bescheinigung konnte nicht zusammengesetzt werden (")
                               + e.what() + ").");
    }
}

std::string MergedDocument::write()
{
    try {
        QPDFWriter writer(sources_->output);
        writer.setOutputMemory();
        // Streams are copied as they are, not decoded and compressed again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        throw CertificateError(std::string("Die Bescheinigung konnte nicht zusammengesetzt werden (") + e.what()
                               + ").");
    }
}

} // namespace certificate
