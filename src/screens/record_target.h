#pragma once

// The hand-over from the register list to the record screen: the screen registered as
// "datensatz_screen" implements RecordTarget; the list finds it with dynamic_cast.

#include "files/register_file.h"

namespace screens {

class RecordTarget {
public:
    virtual ~RecordTarget() = default;
    // Makes the resident of this row the shown one; an empty map when the row was not found.
    virtual void update_details(const register_file::DetailsMap& details_dict) = 0;
};

} // namespace screens
