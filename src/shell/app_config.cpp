/*
 * Copies the few settings the shell needs out of a freshly loaded configuration.
 */
#include "shell/app_config.h"

#include "core/config.h"

namespace shell {

AppConfig read_config()
{
    const auto config = core::load_config(true);
    return {config.get("API", "url"), core::read_proxies(config), config.get("DATABASE", "path_qrcodes")};
}

} // namespace shell
