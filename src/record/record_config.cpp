/*
 * Loads the settings anew and copies the ones this unit needs into a Config.
 */
#include "record/record_config.h"

#include "core/config.h"

namespace record {

Config read_config()
{
    const auto config = core::load_config(true);
    // The values fill Config by position, so their order must match its fields.
    return {config.get("API", "url"),
            core::read_proxies(config),
            config.get("DATABASE", "path_database"),
            config.get("DATABASE", "path_qrcodes"),
            config.get("USER", "firstname", ""),
            config.get("USER", "lastname", ""),
            config.get("USER", "telephone", "")};
}

} // namespace record
