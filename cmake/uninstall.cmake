# Removes what the last `cmake --install` from this build folder put in
# place: every file its install_manifest.txt lists, then every folder that
# install made, where it is empty. Run by the uninstall target:
#
#   cmake --build <build folder> --target uninstall
#
# with MANIFEST and FOLDERS set to the two lists.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing, so nothing was installed from this build folder")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
# The folders, the deepest last as the install made them, so removed in
# the other order; one that holds other files stays.
# Its first line is the prefix the install went to, noted only to tell
# installs apart.
set(folders)
if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" folders)
  list(POP_FRONT folders)
  list(REVERSE folders)
endif()
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(left)
      message(STATUS "Keeping ${folder}: it holds other files")
    else()
      message(STATUS "Removing ${folder}/")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
file(REMOVE "${MANIFEST}" "${FOLDERS}")
