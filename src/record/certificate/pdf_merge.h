#pragma once

// The certificate document: each page a copy of a template's first page with its drawn layer over
// it as a form XObject, unscaled, so that the page keeps the template page's size and boxes and the
// layer's items keep their coordinates.
//
//   certificate::MergedDocument doc(draw_overlays(pages, font));   // one layer page per page
//   doc.add_page(template_bytes, "./res/templates/pdf_ohne_kopfbogen.pdf", {qr, 400, 323, 100});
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
    // The drawn layers as one PDF, page i for certificate page i. Throws CertificateError.
    explicit MergedDocument(QByteArray layers);
    ~MergedDocument();
    MergedDocument(const MergedDocument&) = delete;
    MergedDocument& operator=(const MergedDocument&) = delete;

    // Appends an independent copy of the template's first page with the next layer page over its
    // content, the image placed in that layer. template_name names the template in messages.
    // Throws CertificateError.
    void add_page(std::string template_bytes, const std::string& template_name, const PlacedImage& image);

    int page_count() const;

    // The whole document as PDF bytes. Throws CertificateError.
    std::string write();

private:
    struct Sources;
    std::unique_ptr<Sources> sources_;
};

} // namespace certificate
