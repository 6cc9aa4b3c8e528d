/*
 * Sets up a temporary working folder whose config.ini points at register.csv by a relative path,
 * then writes and reads that register as rows or as raw bytes.
 */
#include "register_workspace.h"

#include <cstdio>

namespace regtest {

std::string uuid(int n)
{
    char text[40];
    // A 32-bit int has at most ten digits, so padding to twelve keeps the text at 36 characters
    // plus the terminator.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

Row resident(int n, const std::string& nachname, const std::string& ort)
{
    return {uuid(n), "Herr", "Vorname" + std::to_string(n), nachname, "Weg", std::to_string(n), ort, "48900"};
}

// dir_ is declared before cwd_, so destruction restores the old working directory before the
// folder is removed.
Workspace::Workspace() : cwd_(dir_.path())
{
    testsupport::write_file(dir_ / "config.ini",
                            "[API]\nurl = http://127.0.0.1:9\n\n[PROXY]\nhttp = \nhttps = \n\n"
                            "[DATABASE]\npath_database = register.csv\npath_qrcodes = qrcodes.csv\n\n"
                            "[WINDOW]\nwidth = 1920\nheight = 1080\nsize_set = True\n\n"
                            "[USER]\nremember = False\nusername = \nfirstname = \nlastname = \ntelephone = \n\n");
}

void Workspace::write_register(const std::vector<Row>& rows, std::string_view line_end) const
{
    write_bytes(core::csv::format(rows, line_end));
}

void Workspace::write_bytes(std::string_view bytes) const { testsupport::write_file(register_path(), bytes); }

std::string Workspace::bytes() const { return testsupport::read_file(register_path()); }

std::vector<Row> Workspace::rows() const { return core::csv::parse(core::csv::translate_newlines(bytes())); }

} // namespace regtest
