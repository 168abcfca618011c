# Read by CPack before it makes a package. A package carries the times of
# its files, so that two builds of one source give the same bytes only when
# those times come from the source: SOURCE_DATE_EPOCH where the user set it,
# else the time of the last commit where the source folder is itself the top
# of a git work tree (not a tarball unpacked inside another repository), else
# a fixed time, 2026-12-22 00:00:00 UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(commit_time 1797897600)
  execute_process(COMMAND git -C "${CPACK_BISTABIL_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
  if(NOT no_git)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${CPACK_BISTABIL_SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND git -C "${CPACK_BISTABIL_SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE logged OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND logged MATCHES "^[0-9]+$")
        set(commit_time ${logged})
      endif()
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()

# The RPM package's changelog entry, dated from that time; its files at the
# paths they are installed to, not moved elsewhere with rpm --prefix.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  string(TIMESTAMP day "%a %b %d %Y" UTC)
  file(WRITE "${CPACK_RPM_CHANGELOG_FILE}"
       "* ${day} ${CPACK_BISTABIL_MAINTAINER} - ${CPACK_PACKAGE_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}\n"
       "- First packaged release: the program, its manual page and the history file it writes, whole rows only, even "
       "when a write fails.\n")
endif()
