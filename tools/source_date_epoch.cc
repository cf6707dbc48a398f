/*
 * Takes a build time from the environment; an unset or empty variable succeeds and leaves epoch at
 * its defaults.
 */
#include "tools/source_date_epoch.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tools/generator_messages.h"

bool read_source_date_epoch(SourceDateEpoch& epoch, FILE* messages) {
  epoch = SourceDateEpoch();
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return true;
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(value, &end, 10);
  // strtoll would also take leading spaces and signs, so the first character must be a digit: 12
  // passes, -12 and 12x do not.
  bool digits_only = std::isdigit(static_cast<unsigned char>(*value)) && *end == '\0';
  if (errno != 0 || !digits_only) {
    return report_failure(
        messages,
        std::string("SOURCE_DATE_EPOCH is not a whole number of seconds since 1970: '") + value +
            "'");
  }
  epoch.is_set = true;
  epoch.seconds = static_cast<time_t>(seconds);
  return true;
}
