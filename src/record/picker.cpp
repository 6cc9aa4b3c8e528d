/*
 * Reads and stores a voucher's picker name in the file named by the configuration, which is read
 * anew on each call. Both functions turn ordinary failures into text for the caller and let lock
 * failures through as exceptions, so the caller can offer a retry.
 */
#include "record/picker.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "files/voucher_file.h"
#include "record/record_config.h"

namespace record {

std::string missing_file_line(const std::string& path) { return "Die Datei " + path + " wurde nicht gefunden."; }

PickerRead read_current_picker(const std::optional<std::string>& voucher_uuid)
{
    PickerRead read;
    // Declared outside the try block so that the handler can name the file.
    std::string path;
    try {
        path = read_config().path_qrcodes;
        read.name = voucher_file::read_picker_name(voucher_file::to_path(path), voucher_uuid);
    } catch (const core::LockException&) {
        // Rethrown ahead of the broader handlers, which would otherwise turn a lock failure into a
        // plain alert text.
        throw;
    } catch (const core::FileError& e) {
        if (e.not_found())
            core::console::line(missing_file_line(path));
        else
            read.alert = std::string(picker_not_read_prefix) + e.what();
    } catch (const std::exception& e) {
        read.alert = std::string(picker_not_read_prefix) + e.what();
    }
    return read;
}

std::optional<std::string> save_picker(const std::optional<std::string>& voucher_uuid, const std::string& name)
{
    try {
        voucher_file::rewrite_picker(voucher_file::to_path(read_config().path_qrcodes), voucher_uuid, name);
    } catch (const core::LockException&) {
        throw;
    } catch (const std::exception& e) {
        // A missing file ends here too: unlike reading, saving reports it as an alert and not as a
        // console line.
        return std::string(picker_not_saved_prefix) + e.what();
    }
    return std::nullopt;
}

} // namespace record
