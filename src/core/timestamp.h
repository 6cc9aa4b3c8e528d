#pragma once

// The web service's timestamps, "%Y-%m-%dT%H:%M:%S.%fZ", read leniently: four-digit year, one- or
// two-digit month, day, hour, minute and second (a single digit may follow a blank: " 5"), one to
// six fraction digits, letters in either case, a real date and time, nothing before or after.

#include <optional>
#include <string_view>

namespace core {

struct ServiceTimestamp {
    int year, month, day, hour, minute, second, microsecond;
};

std::optional<ServiceTimestamp> parse_service_timestamp(std::string_view text);

} // namespace core
