// Another workstation creating a voucher while a test's refresh runs:
//   voucher_appender <path> <voucher-uuid> <owner-uuid>
// Appends the voucher's row the way voucher creation stores it.

#include "record/voucher_creation.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: voucher_appender <path> <voucher-uuid> <owner-uuid>\n";
        return 2;
    }
    try {
        const voucher_file::Row row{argv[2], argv[3], "2024-09-01T08:00:00.000Z", std::string(record::no_use_date),
                                    std::string(record::valid_status), std::string(record::resident_in_person)};
        if (auto failure = record::store_voucher(voucher_file::to_path(argv[1]), row)) {
            std::cerr << *failure << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
