# Writes build_info.cc with the values of the version line. Run at build
# time, so that the revision hash follows new commits; the file is touched
# only when its text changes.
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
set(text "// Generated at build time; do not edit.
#include \"launcher/build_info.h\"

const char kSuiteNameAndVersion[] = \"kez ${SUITE_VERSION}\";
const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;
const char kRevisionHash[] = \"${hash}\";
")
file(WRITE "${OUTPUT}.new" "${text}")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
