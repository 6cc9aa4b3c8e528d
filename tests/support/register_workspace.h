#pragma once

// The register as the file-layer and the screen tests both write it: the eight columns, residents
// with fixed UUIDs and a working folder whose "config.ini" names "register.csv".

#include "support.h"

#include "core/csv.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace regtest {

using Row = core::csv::Row;

inline const Row header = {"UUID", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"};

// A recognisable UUID: uuid(7) == "00000000-0000-4000-8000-000000000007".
std::string uuid(int n);
Row resident(int n, const std::string& nachname, const std::string& ort = "Erlwiese");

// The working folder of one test: config.ini with path_database = "register.csv".
class Workspace {
public:
    Workspace();
    std::filesystem::path register_path() const { return dir_ / "register.csv"; }
    void write_register(const std::vector<Row>& rows, std::string_view line_end = "\r\n") const;
    void write_bytes(std::string_view bytes) const;
    std::string bytes() const;
    std::vector<Row> rows() const; // parsed, header included
    const testsupport::TempDir& dir() const { return dir_; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedWorkingDir cwd_;
};

} // namespace regtest
