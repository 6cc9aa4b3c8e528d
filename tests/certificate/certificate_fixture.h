#pragma once

// A composition of the real templates and faces into a fresh temporary folder, and the places the
// items must land.

#include "record/certificate/certificate.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace certificate_test {

// Writes a one-page template of the given size with all five boxes set (the media box inherited
// from the page tree) and a grey square in its lower-left corner, and no text.
void write_blank_template(const std::filesystem::path& path, double width, double height);

inline const std::string voucher_a = "0f8e2b6c-3d4a-4c1e-9f7b-2a6d5e8c1b30";
inline const std::string voucher_b = "7c1d9e2f-5a3b-4e6d-8c0f-1b2a3c4d5e6f";
inline const std::string voucher_c = "c4e5f6a7-b8c9-4dae-bf01-23456789abcd";

class CertificateTest : public ::testing::Test {
public:
    CertificateTest();
    void TestBody() override {}

    // Composes with the console line captured; the certificate's path.
    std::filesystem::path compose_quietly();

    testsupport::TempDir temp;
    certificate::Composition composition;
    std::string console;
};

// Where an item's text must stand: the left end of its baseline, in points from the lower-left
// corner.
struct Place {
    const char* item;
    const char* first_word; // the first word the item draws
    const char* line;       // the item's whole line as pdftotext gives it
    double x;
    double y_plain;
    double y_letterhead;
};

// The items of the fixture's composition (voucher_a), in drawing order.
const std::vector<Place>& text_places();

} // namespace certificate_test
