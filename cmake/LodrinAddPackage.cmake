# lodrin_add_package(<target> ATTACH <dir-or-zip> COMMAND <template> OUTPUT <file>
#                    [EXTRA_TOOL_COMMAND <command>] [ARCH x86-64|aarch64]
#                    [SIGN_KEY <file> [PASSWORD_FILE <file>]] [PUBLIC_KEY <file>]
#                    [COMPRESSION deflate|zstd|store [LEVEL <n>]]
#                    [VERIFY] [ALLOW_UNKNOWN_PLACEHOLDERS])
#
# Makes a lodrin package at build time with lodrin::vevo_daver_adu around
# lodrin::lodrin, as part of the ALL target <target>. A relative ATTACH is
# taken from the current source directory, a relative OUTPUT from the
# current binary directory. The package is made again when the launcher,
# the generator or any file under the attached directory (or the ZIP
# archive) changes, and when a file is added or removed there. ATTACH, and
# SIGN_KEY, PASSWORD_FILE and PUBLIC_KEY when given, must exist when the
# project is configured. With VERIFY, the package is checked
# with --verify before it takes the OUTPUT name, so that a package the
# launcher would not unpack whole fails the build; with PUBLIC_KEY as well,
# a package not signed by that minisign public key fails it too. SIGN_KEY
# signs the package with a minisign secret key, in its seal and in
# <file>.minisig beside it, a second OUTPUT that minisign -Vm checks; with
# VERIFY, both are made and checked beside each other, then take their
# names together. The password of a protected key is read from
# PASSWORD_FILE, through a descriptor (never an argument), or asked for on
# the terminal when no file is given (with no terminal, the build fails with
# a message that names PASSWORD_FILE). ARCH
# makes the package for that architecture, around lodrin::lodrin_aarch64
# for aarch64 (also arm64); without it, the package is for the host's.
# A %word% in COMMAND or EXTRA_TOOL_COMMAND that is no placeholder (%ARGV%,
# %current_dir%, %argv left open) fails the build, unless
# ALLOW_UNKNOWN_PLACEHOLDERS stores it as it is, with a warning; VERIFY then
# warns about it too, and passes. COMPRESSION chooses how an attached
# directory's files are compressed (default deflate), LEVEL the method's
# level (deflate 0-9, zstd 1-19; store takes none); a word or level the
# generator would refuse fails the configuration.
function(lodrin_add_package target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "VERIFY;ALLOW_UNKNOWN_PLACEHOLDERS"
                        "ATTACH;COMMAND;OUTPUT;EXTRA_TOOL_COMMAND;SIGN_KEY;PASSWORD_FILE;PUBLIC_KEY;ARCH;COMPRESSION;LEVEL" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lodrin_add_package: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required ATTACH COMMAND OUTPUT)
    if(NOT DEFINED ARG_${required})
      message(FATAL_ERROR "lodrin_add_package: ${required} is required")
    endif()
  endforeach()
  set(launcher lodrin::lodrin)
  set(arch_option)
  if(DEFINED ARG_ARCH)
    if(ARG_ARCH MATCHES "^(aarch64|arm64)$")
      set(launcher lodrin::lodrin_aarch64)
      if(NOT TARGET ${launcher})
        message(FATAL_ERROR "lodrin_add_package: ARCH ${ARG_ARCH} needs ${launcher}, "
                            "and this lodrin was built without the aarch64 launcher")
      endif()
    elseif(NOT ARG_ARCH MATCHES "^(x86-64|x86_64|amd64)$")
      message(FATAL_ERROR "lodrin_add_package: unknown ARCH ${ARG_ARCH} (known: x86-64, aarch64)")
    endif()
    # The generator then also checks that the launcher is for that architecture.
    set(arch_option --arch "${ARG_ARCH}")
  endif()
  foreach(tool ${launcher} lodrin::vevo_daver_adu)
    if(NOT TARGET ${tool})
      message(FATAL_ERROR "lodrin_add_package: ${tool} is not defined; find_package(lodrin) first")
    endif()
  endforeach()

  get_filename_component(attach "${ARG_ATTACH}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT EXISTS "${attach}")
    message(FATAL_ERROR "lodrin_add_package: ATTACH ${attach} does not exist")
  endif()
  if(IS_DIRECTORY "${attach}")
    # Directories are listed too: adding or removing a file changes their time.
    file(GLOB_RECURSE listed_files LIST_DIRECTORIES true FOLLOW_SYMLINKS CONFIGURE_DEPENDS
         "${attach}/*")
    # A dangling link is no file to depend on: left out, it reaches the
    # generator, which names it, instead of stopping the build tool.
    set(attached_files "${attach}")
    foreach(file IN LISTS listed_files)
      if(EXISTS "${file}")
        list(APPEND attached_files "${file}")
      endif()
    endforeach()
  else()
    set(attached_files "${attach}")
  endif()

  _lodrin_compression_options(compression_options)

  set(extra_tool_option)
  if(DEFINED ARG_EXTRA_TOOL_COMMAND)
    set(extra_tool_option --extra-tool-command "${ARG_EXTRA_TOOL_COMMAND}")
  endif()
  set(placeholder_option)
  if(ARG_ALLOW_UNKNOWN_PLACEHOLDERS)
    set(placeholder_option --allow-unknown-placeholders)
  endif()
  if(DEFINED ARG_PASSWORD_FILE AND NOT DEFINED ARG_SIGN_KEY)
    message(FATAL_ERROR "lodrin_add_package: PASSWORD_FILE goes with SIGN_KEY")
  endif()
  if(DEFINED ARG_PUBLIC_KEY AND NOT ARG_VERIFY)
    message(FATAL_ERROR "lodrin_add_package: PUBLIC_KEY goes with VERIFY")
  endif()
  set(key_files)
  set(sign_option)
  set(password_shell)
  if(DEFINED ARG_SIGN_KEY)
    lodrin_package_input_file(sign_key ${target} SIGN_KEY "${ARG_SIGN_KEY}")
    set(sign_option --sign "${sign_key}")
    list(APPEND key_files "${sign_key}")
    if(DEFINED ARG_PASSWORD_FILE)
      lodrin_package_input_file(password_file ${target} PASSWORD_FILE "${ARG_PASSWORD_FILE}")
      list(APPEND key_files "${password_file}")
      # The password reaches the generator on descriptor 3, opened on the
      # file by the shell: never on a command line.
      set(password_shell sh -c "exec \"$@\" --password-fd 3 3<\"$0\"" "${password_file}")
    else()
      # A protected key is asked for on the terminal; with none, the
      # generator's message names what this function's user can give.
      set(password_shell ${CMAKE_COMMAND} -E env
          "LODRIN_PASSWORD_HINT=give lodrin_add_package(${target}) a PASSWORD_FILE")
    endif()
  endif()
  set(made "${output}")
  set(outputs "${output}")
  if(DEFINED ARG_SIGN_KEY)
    list(APPEND outputs "${output}.minisig")
  endif()
  set(prepare_commands)
  set(verify_commands)
  if(ARG_VERIFY)
    set(key_option)
    if(DEFINED ARG_PUBLIC_KEY)
      lodrin_package_input_file(public_key ${target} PUBLIC_KEY "${ARG_PUBLIC_KEY}")
      set(key_option --key "${public_key}")
      list(APPEND key_files "${public_key}")
    endif()
    # Made under its own name in a directory beside it, so that a signature's
    # trusted comment names the file as shipped.
    get_filename_component(output_dir "${output}" DIRECTORY)
    get_filename_component(output_name "${output}" NAME)
    set(made "${output_dir}/.lodrin-unverified/${output_name}")
    set(prepare_commands COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}/.lodrin-unverified")
    set(verify_commands
        COMMAND lodrin::vevo_daver_adu --verify "${made}" ${key_option}
        COMMAND ${CMAKE_COMMAND} -E rename "${made}" "${output}")
    if(DEFINED ARG_SIGN_KEY)
      list(APPEND verify_commands
           COMMAND ${CMAKE_COMMAND} -E rename "${made}.minisig" "${output}.minisig")
    else()
      # A signature left from a signed build would not fit the new package.
      list(APPEND verify_commands COMMAND ${CMAKE_COMMAND} -E rm -f "${output}.minisig")
    endif()
  endif()
  get_filename_component(output_name "${output}" NAME)
  add_custom_command(
    OUTPUT ${outputs}
    ${prepare_commands}
    COMMAND ${password_shell} $<TARGET_FILE:lodrin::vevo_daver_adu>
            ${arch_option} --launcher $<TARGET_FILE:${launcher}>
            --attach "${attach}" --command "${ARG_COMMAND}" ${extra_tool_option}
            ${placeholder_option} ${compression_options} --output "${made}" ${sign_option}
    ${verify_commands}
    DEPENDS ${attached_files} ${key_files} ${launcher} lodrin::vevo_daver_adu
            $<TARGET_FILE:${launcher}> $<TARGET_FILE:lodrin::vevo_daver_adu>
    COMMENT "Making the lodrin package ${output_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# Sets <variable> to the absolute path of <file>, the value of argument
# <name> of lodrin_add_package(<target>), taken from the current source
# directory. A missing file stops the configuring, with a message naming the
# argument, rather than the build tool later, which would only say that it
# has no rule to make it.
function(lodrin_package_input_file variable target name file)
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "lodrin_add_package(${target}): ${name} file ${path} does not exist")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# The generator's --compression and --level for the caller's COMPRESSION
# and LEVEL, checked as the generator checks them, so that a wrong word
# fails the configuration rather than the build.
macro(_lodrin_compression_options variable)
  set(${variable})
  if(DEFINED ARG_COMPRESSION)
    if(NOT ARG_COMPRESSION MATCHES "^(deflate|zstd|store)$")
      message(FATAL_ERROR "lodrin_add_package: unknown COMPRESSION ${ARG_COMPRESSION} "
                          "(known: deflate, zstd, store)")
    endif()
    if(NOT IS_DIRECTORY "${attach}")
      message(FATAL_ERROR "lodrin_add_package: COMPRESSION applies to an attached directory; "
                          "the ZIP archive ${attach} is stored as it is")
    endif()
    list(APPEND ${variable} --compression ${ARG_COMPRESSION})
  endif()
  if(DEFINED ARG_LEVEL)
    set(_lodrin_method deflate)
    if(DEFINED ARG_COMPRESSION)
      set(_lodrin_method ${ARG_COMPRESSION})
    endif()
    set(_lodrin_range_deflate 0 9)
    set(_lodrin_range_zstd 1 19)
    if(_lodrin_method STREQUAL "store")
      message(FATAL_ERROR "lodrin_add_package: COMPRESSION store takes no LEVEL")
    endif()
    list(GET _lodrin_range_${_lodrin_method} 0 _lodrin_least)
    list(GET _lodrin_range_${_lodrin_method} 1 _lodrin_most)
    if(NOT ARG_LEVEL MATCHES "^[0-9]+$" OR ARG_LEVEL LESS _lodrin_least OR
       ARG_LEVEL GREATER _lodrin_most)
      message(FATAL_ERROR "lodrin_add_package: LEVEL for ${_lodrin_method} is "
                          "${_lodrin_least} to ${_lodrin_most}, not ${ARG_LEVEL}")
    endif()
    list(APPEND ${variable} --level ${ARG_LEVEL})
  endif()
endmacro()
