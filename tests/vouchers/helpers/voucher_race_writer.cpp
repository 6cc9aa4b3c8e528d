// Another workstation's writes to the voucher file while a status refresh runs:
//   voucher_race_writer <path> <new-voucher-uuid> <owner-uuid> <picker-uuid> <picker-name>
// Appends one voucher row, then changes the picker of an existing voucher, both through the
// record screen's accesses.

#include "files/voucher_file.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: voucher_race_writer <path> <new-uuid> <owner-uuid> <picker-uuid> <picker-name>\n";
        return 2;
    }
    try {
        const auto path = voucher_file::to_path(argv[1]);
        voucher_file::append_voucher(path, {argv[2], argv[3], "2024-09-01T08:00:00.000Z", "kein Aktualisierungsdatum",
                                      "gültig", "Anwohner persönlich"});
        voucher_file::rewrite_picker(path, std::string(argv[4]), argv[5]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
