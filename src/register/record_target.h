#pragma once

// The hand-over from the register list to the record screen: the screen registered as
// "datensatz_screen" implements RecordTarget; the list finds it with dynamic_cast.

#include <string>
#include <utility>
#include <vector>

namespace register_file {

// One register row as a map from column name to value, in the order of the file's header.
using DetailsMap = std::vector<std::pair<std::string, std::string>>;

class RecordTarget {
public:
    virtual ~RecordTarget() = default;
    // Makes the resident of this row the shown one; an empty map when the row was not found.
    virtual void update_details(const DetailsMap& details_dict) = 0;
};

} // namespace register_file
