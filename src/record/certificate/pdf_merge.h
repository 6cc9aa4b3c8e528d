#pragma once

// The certificate document: each page a copy of a template's first page with its drawn layer over
// it as a form XObject, unscaled, so that the page keeps the template page's size and boxes and the
// layer's items keep their coordinates. The copies share the template's content and fonts; each
// has its own page dictionary, resources and layer.
//
//   certificate::MergedDocument doc(draw_overlays(pages, font), template_bytes, template_path);
//   doc.add_page({qr, 400, 323, 100});                         // once per layer page
//   std::string pdf = doc.write();

#include <QByteArray>
#include <QImage>

#include <memory>
#include <string>

namespace certificate {

// A 1-bit image on a layer page: lower-left corner and side in points.
struct PlacedImage {
    QImage image;
    double x;
    double y;
    double side;
};

class MergedDocument {
public:
    // The drawn layers as one PDF, page i for certificate page i, and the template's bytes;
    // template_name names the template in messages. Throws CertificateError.
    MergedDocument(QByteArray layers, std::string template_bytes, const std::string& template_name);
    ~MergedDocument();
    MergedDocument(const MergedDocument&) = delete;
    MergedDocument& operator=(const MergedDocument&) = delete;

    // Appends a copy of the template's first page with the next layer page over its content, the
    // image placed in that layer. Throws CertificateError.
    void add_page(const PlacedImage& image);

    int page_count() const;

    // The whole document as PDF bytes. Throws CertificateError.
    std::string write();

private:
    struct Sources;
    std::unique_ptr<Sources> sources_;
};

} // namespace certificate
