#pragma once

#include <ctime>
#include <string>

namespace platform {

// The date (without time) of the moment in local time, in the short date format of the user's
// locale (LC_ALL, LC_TIME, LANG); "YYYY-MM-DD" under the C and POSIX locales, which have no date
// format of a user. Any thread.
std::string ShortDateText(std::time_t moment);

}  // namespace platform
