# What `cmake --install` puts where, and the packages CPack makes of it: a
# Debian package, a .tar.gz and, from the Windows build, a .zip.
include(GNUInstallDirs)

if(WIN32)
  # Unpacked, the program and its papers stand side by side.
  install(TARGETS bistabil RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(FILES docs/install.md docs/viewing.md DESTINATION docs)
else()
  install(TARGETS bistabil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and changelogs are installed compressed, as Debian's policy
  # asks; gzip -n leaves the time and the name out, so the bytes depend on
  # the text alone.
  find_program(GZIP gzip REQUIRED)
  set(compressed)
  foreach(file IN ITEMS docs/bistabil.1 packaging/changelog)
    cmake_path(GET file FILENAME name)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gz}
                       COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${file} > ${gz}
                       DEPENDS ${file} COMMENT "Compressing ${file}" VERBATIM)
    list(APPEND compressed ${gz})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bistabil.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The pages the README links to, where its links find them.
  install(FILES docs/install.md docs/viewing.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()

set(CPACK_PACKAGE_NAME bistabil)
set(CPACK_PACKAGE_VENDOR "The bistabil authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "history of a random ring of cells under the majority rule")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
# Packages that rebuild bit for bit, and their checksums beside them.
set(CPACK_BISTABIL_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_time.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_sums.cmake)
if(BISTABIL_PORTABLE)
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR}-static)
endif()

set(BISTABIL_MAINTAINER "The bistabil authors <bistabil@example.org>"
    CACHE STRING "Who the Debian package names as its maintainer")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BISTABIL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
