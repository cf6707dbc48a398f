# Writes build_info.cc with the values of the version line. Run at build
# time, so that the revision hash follows new commits. The date and time are
# written out rather than left to each compiler's __DATE__ and __TIME__, so
# that the launchers of every architecture, built from the one file, print
# the same line. The file is rewritten only when the suite version, the
# revision or SOURCE_DATE_EPOCH change, so an unchanged tree relinks nothing.
#   -DSOURCE_DIR=... -DOUTPUT=... -DSUITE_VERSION=...
set(hash "0000000")
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top RESULT_VARIABLE top_rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(top_rc EQUAL 0)
  get_filename_component(top "${top}" REALPATH)
  get_filename_component(source "${SOURCE_DIR}" REALPATH)
  if(top STREQUAL source)
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                    OUTPUT_VARIABLE full RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND full MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${full}" 0 7 hash)
    endif()
  endif()
endif()

set(identity "// From: kez ${SUITE_VERSION}, ${hash}, SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, record 1")
if(EXISTS "${OUTPUT}")
  file(STRINGS "${OUTPUT}" written_identity REGEX "^// From: ")
  if(written_identity STREQUAL identity)
    return()
  endif()
endif()

# As the compiler writes them: "Mmm dd yyyy" with the day padded by a blank,
# "hh:mm:ss"; in UTC when SOURCE_DATE_EPOCH gives the time (CMake reads it),
# else local time.
set(utc)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(utc UTC)
endif()
string(TIMESTAMP month "%m" ${utc})
string(TIMESTAMP day "%d" ${utc})
string(TIMESTAMP year_and_time "%Y;%H:%M:%S" ${utc})
list(GET year_and_time 0 year)
list(GET year_and_time 1 time)
math(EXPR month_index "${month} - 1")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET month_names ${month_index} month_name)
string(REGEX REPLACE "^0" " " day "${day}")

set(text "// Generated at build time; do not edit.
${identity}
#include \"launcher/build_info.h\"

#include \"package/launcher_version.h\"

const char kVersionLineRecord[] =
    LODRIN_VERSION_LINE_PREFIX \"Lodrin 1.0, kez ${SUITE_VERSION}, built on ${month_name} ${day} ${year}, ${time}. Git SHA Hash: ${hash}\";
")
file(WRITE "${OUTPUT}" "${text}")
