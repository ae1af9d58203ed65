# What `cmake --install` puts under the prefix, and the .deb that `cpack -G DEB` makes of it:
# bin/ravlin and share/man/man1/ravlin.1.gz, nothing of the tests or benchmarks.
include(GNUInstallDirs)

install(TARGETS ravlin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships man pages compressed with gzip -9n (no name or time stamp, so the
# package is reproducible).
find_program(RAVLIN_GZIP gzip)
set(man_source ${PROJECT_SOURCE_DIR}/doc/ravlin.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_source})  # the check below
file(STRINGS ${man_source} man_title REGEX "^\\.TH ")
if(NOT man_title MATCHES "\"ravlin ${PROJECT_VERSION}\"")
  message(SEND_ERROR "doc/ravlin.1 names another version than ${PROJECT_VERSION}: ${man_title}")
endif()
if(RAVLIN_GZIP)
  set(man_page ${PROJECT_BINARY_DIR}/doc/ravlin.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${man_source} ${PROJECT_BINARY_DIR}/doc/ravlin.1
    COMMAND ${RAVLIN_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/ravlin.1
    DEPENDS ${man_source}
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(ravlin_man ALL DEPENDS ${man_page})
else()
  set(man_page ${man_source})
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
string(CONCAT CPACK_PACKAGE_DESCRIPTION  # lines as dpkg shows them
  "ravlin shows every app of the operator's murn configuration (~/.murn) in a\n"
  "paged table that can be filtered by domain, server or recipe. On request it\n"
  "asks each server's Docker Engine, over ssh, which stacks are deployed, and\n"
  "fills in their status, version, newer catalogue versions, chaos mode and\n"
  "auto-update setting.")
set(CPACK_PACKAGE_CONTACT "ravlin maintainers <maintainers@users.noreply.c-seed-bee91374.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ravlin_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the programs every poll and the first catalogue read run (ssh reaches the
# servers, git clones the catalogue repository), and the libraries the binary links, as
# dpkg-shlibdeps finds them (CPack appends those).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, openssh-client")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The CA bundle trusts the catalogue; the filter's paste reads the clipboard through the
# first of wl-paste, xclip and xsel that is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, wl-clipboard | xclip | xsel")
include(CPack)
