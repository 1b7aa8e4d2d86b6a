/*
 * Formats a moment's local date with the locale's short %x format, from a locale built just for
 * the call, falling back to year-month-day under the C or POSIX locale or when no text results.
 */
#include "platform/DateText.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// The locale name that decides the time format, as the C library picks it from the environment.
std::string_view TimeLocaleName() {
  // The first non-empty variable wins, in the order of precedence the C library uses.
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool IsPlainCLocale(std::string_view name) { return name == "C" || name == "POSIX" || name.substr(0, 2) == "C."; }

}  // namespace

std::string ShortDateText(std::time_t moment) {
  struct tm local {};
  if (localtime_r(&moment, &local) == nullptr) return {};
  char buf[64];
  size_t n = 0;
  if (!IsPlainCLocale(TimeLocaleName())) {
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
      n = strftime_l(buf, sizeof buf, "%x", &local, loc);
      freelocale(loc);
    }
  }
  // n is still 0 when the locale was skipped, could not be built or gave no text.
  if (n == 0) n = strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

}  // namespace platform
