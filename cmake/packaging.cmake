# What `cmake --install` puts where, the target that takes it away again,
# and the packages CPack makes of it: a Debian package, a .tar.gz and, from
# the Windows build, a .zip.
include(GNUInstallDirs)

# Written once, here: the Debian control file and changelog, and the RPM
# package's packager and changelog, take it from this.
set(BISTABIL_MAINTAINER "The bistabil authors <bistabil@example.org>"
    CACHE STRING "Who the packages name as their maintainer and packager")

# The folders the files go to, and where the README's links find the pages
# it names.
if(WIN32)
  set(bin_dir .)
  set(doc_dir .)
else()
  set(bin_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
set(install_folders ${bin_dir} ${doc_dir}/docs ${doc_dir}/bench)
if(NOT WIN32)
  list(APPEND install_folders ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# First of all, the install notes each of those folders, and each folder
# above them up to the prefix itself, that is not there yet: it makes them,
# and the uninstall target takes them away again where they are empty. A
# second install to the same prefix adds to the notes; one to another prefix
# starts them afresh, as it does install_manifest.txt.
set(folders_made ${CMAKE_CURRENT_BINARY_DIR}/install_folders.txt)
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(made)
  if(EXISTS \"${folders_made}\")
    file(STRINGS \"${folders_made}\" made)
    list(POP_FRONT made noted_prefix)
    if(NOT noted_prefix STREQUAL prefix)
      set(made)
    endif()
  endif()
  foreach(folder IN ITEMS ${install_folders})
    set(path \"\${prefix}/\${folder}\")
    cmake_path(NORMAL_PATH path)
    set(missing)
    while(NOT EXISTS \"\${path}\")
      list(PREPEND missing \"\${path}\")
      cmake_path(GET path PARENT_PATH parent)
      if(parent STREQUAL path)
        break()
      endif()
      set(path \"\${parent}\")
    endwhile()
    list(APPEND made \${missing})
  endforeach()
  list(REMOVE_DUPLICATES made)
  string(REPLACE \";\" \"\\n\" lines \"\${prefix};\${made}\")
  file(WRITE \"${folders_made}\" \"\${lines}\\n\")
")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt -DFOLDERS=${folders_made}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the last install from this build folder put in place" VERBATIM)

# The pages the README links to, where its links find them.
install(FILES README.md LICENSE DESTINATION ${doc_dir})
install(FILES docs/install.md docs/viewing.md docs/history.png docs/bistabil.1 DESTINATION ${doc_dir}/docs)
install(FILES CONTRIBUTING.md DESTINATION ${doc_dir})
install(FILES bench/README.md DESTINATION ${doc_dir}/bench)

if(WIN32)
  # Unpacked, the program and its papers stand side by side.
  install(TARGETS bistabil RUNTIME DESTINATION .)
else()
  install(TARGETS bistabil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The changelog, with the version of this build.
  configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)

  # Manual pages and changelogs are installed compressed, as Debian's policy
  # asks; gzip -n leaves the time and the name out, so the bytes depend on
  # the text alone.
  find_program(GZIP gzip REQUIRED)
  set(compressed)
  foreach(file IN ITEMS ${CMAKE_CURRENT_SOURCE_DIR}/docs/bistabil.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    cmake_path(GET file FILENAME name)
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gz}
                       COMMAND ${GZIP} -9 -n -c ${file} > ${gz}
                       DEPENDS ${file} COMMENT "Compressing ${name}" VERBATIM)
    list(APPEND compressed ${gz})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bistabil.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BISTABIL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the package needs, as dpkg-shlibdeps finds them in the
# program. A cross-build cannot ask it (it reads what this machine has
# installed, for this machine's processor), so there they are stated:
# the C library, at the version whose symbols the program takes (GLIBC_2.36,
# for the C++ runtime's arc4random); packaging/check compares the two.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The RPM package, of the fully static program, so that it installs on every
# system of the family, RHEL 8's glibc 2.28 among them: it depends on
# nothing but what rpm adds for any package.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_URL "https://example.org/bistabil")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Engineering")
set(CPACK_RPM_PACKAGE_SUMMARY "History of a random ring of cells under the majority rule")
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/LICENSE")
# The folders every system of the family has already.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
# Its changelog, dated from the package time (package_time.cmake writes it).
set(CPACK_BISTABIL_MAINTAINER ${BISTABIL_MAINTAINER})
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
# The build host and time come from nowhere but the source: every file and
# folder carries the package time (package_time.cmake), as in the other
# packages, and no file beyond those installed is added.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${BISTABIL_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define _build_id_links none
%define __spec_install_post find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

include(CPack)
