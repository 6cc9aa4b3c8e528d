/*
 * Registers a new voucher with the web service and appends its row to the voucher file, in two
 * steps the caller runs in turn. create_voucher reads the token, checks the owner, reads the
 * settings and sends the request; the first failure ends it with an alert, and only a 200 answer
 * with a creation time yields a row. store_voucher then writes that row, and can be called again
 * with the same row after a lock failure.
 */
#include "record/voucher_creation.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "core/webservice.h"
#include "record/record_config.h"
#include "record/service_access.h"

namespace console = core::console;
namespace ws = core::webservice;

namespace record {

namespace {

constexpr std::size_t uuid_length = 36;

// Counted in characters, as the owner check counts them.
std::size_t characters(std::string_view text)
{
    std::size_t count = 0;
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t len = core::utf8::next_code_point(text, i, cp);
        // Where no code point can be decoded, one byte counts as one character, so the loop still
        // moves on; "aä" has three bytes and counts 2.
        i += len == 0 ? 1 : len;
    }
    return count;
}

Creation alert(std::string_view prefix, const std::string& what)
{
    Creation c;
    c.alert = std::string(prefix) + what;
    return c;
}

} // namespace

std::optional<std::string> check_creation_choice(bool option1, bool option2, const std::string& name_text)
{
    if (!option1 && !option2)
        return std::string(no_option_message);
    // A name of white space alone counts as missing.
    if (option2 && core::text::strip(name_text).empty())
        return std::string(no_name_message);
    return std::nullopt;
}

CreationOptions creation_options(bool option1, bool option2, const std::string& name_text)
{
    return {option1, option2, option2 ? std::string(core::text::strip(name_text)) : std::string()};
}

std::string picker_of(const CreationOptions& options)
{
    // With both options set, the resident wins and the name is not used.
    return options.option1_selected ? std::string(resident_in_person) : options.alternative_picker_name;
}

Creation create_voucher(const std::optional<std::string>& owner_uuid, const CreationOptions& options)
{
    // Afresh for every voucher; an empty token goes out as it is and the service decides.
    std::string token;
    try {
        token = read_login_token();
    } catch (const TokenFileError& e) {
        return alert(not_created_prefix, e.what());
    }
    const std::string voucher_uuid = core::uuid4();
    // Only the length is tested, 36 characters as in a hyphenated UUID. This comes before the
    // request, so nothing is registered when the owner fails the test.
    if (!owner_uuid || characters(*owner_uuid) != uuid_length) {
        console::line(owner_invalid_line);
        Creation c;
        c.alert = std::string(owner_invalid_message);
        return c;
    }
    Config settings;
    try {
        settings = read_config();
    } catch (const core::ConfigError& e) {
        return alert(not_created_prefix, e.what());
    }

    core::HttpClient client(settings.proxies);
    const ws::Registration answer = ws::register_voucher(client, settings.api_url, token, voucher_uuid);
    if (answer.status == 0) {
        // No answer at all: nothing to show as the service's body.
        const std::string description = answer.failure ? answer.failure->description : std::string();
        console::line(std::string(error_prefix) + description);
        return alert(send_error_prefix, description);
    }
    const std::string body = console::repr_bytes(answer.body);
    // Any status but 200 counts as a failure, 201 included.
    if (answer.status != 200) {
        console::line(std::string(error_prefix) + body);
        return alert(send_error_prefix, body);
    }
    console::line(sent_line);
    console::line(std::string(success_prefix) + body);
    if (!answer.created_at) {
        // Registered, but without a creation time there is no row to write.
        return alert(not_recorded_prefix, answer.failure ? answer.failure->description : std::string());
    }
    console::line(std::string(created_at_prefix) + *answer.created_at);

    Creation c;
    // A value's place here is its column in the file, so the order must stay.
    c.row = voucher_file::Row{voucher_uuid,
                              *owner_uuid,
                              *answer.created_at,
                              std::string(no_use_date),
                              std::string(valid_status),
                              picker_of(options)};
    c.voucher_file = voucher_file::to_path(settings.path_qrcodes);
    return c;
}

std::optional<std::string> store_voucher(const std::filesystem::path& voucher_file, const voucher_file::Row& row)
{
    try {
        voucher_file::append_voucher(voucher_file, row);
    } catch (const core::LockException&) {
        // This handler must precede the general one, or a lock failure would end as an alert text
        // and run_locked could not offer its retry.
        throw;
    } catch (const std::exception& e) {
        return std::string(not_recorded_prefix) + e.what();
    }
    return std::nullopt;
}

} // namespace record
