# Read by CPack before it makes a package. A package carries the times of
# its files, so that two builds of one source give the same bytes only when
# those times come from the source: SOURCE_DATE_EPOCH where it is set, else
# the time of the last commit, else, with no git history at hand, a fixed
# time, 2026-12-22 00:00:00 UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_BISTABIL_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT commit_time MATCHES "^[0-9]+$")
    set(commit_time 1797897600)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
