# `cmake --build BUILD --target package` makes client_VERSION_ARCH.deb: the
# tools (client, client-plot), the support library and its headers, the man
# pages and the bash completions, installed under /usr, with the licence and
# the changelog.

# Debian keeps a package's licence in /usr/share/doc/PACKAGE/copyright, in
# the machine-readable layout; the text is the repository's LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: client\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the client maintainers\n"
  "License: MIT\n"
  " ${license_text}\n")
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's changelog is packaging/changelog, in Debian's format, newest
# entry first. That entry must be for the version project() sets: a new
# version needs a new entry, and configuring says so until it has one.
# Installed as /usr/share/doc/client/changelog.gz, compressed with gzip -9n
# (no file name or time stamp) so that it always has the same bytes.
set(changelog_source ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_source})
file(STRINGS ${changelog_source} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) [^;]+; urgency=")
  message(FATAL_ERROR "${changelog_source}: the first line is not '${PROJECT_NAME} (VERSION) DISTRIBUTION; urgency=URGENCY'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog_source}: the newest entry is for ${CMAKE_MATCH_1}, but project() "
    "sets version ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION} at its top")
endif()
find_program(GZIP gzip REQUIRED)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog_source} ${changelog}
  COMMAND ${GZIP} -9nf ${changelog}
  DEPENDS ${changelog_source}
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the client maintainers")
set(CPACK_PACKAGE_CONTACT "client maintainers <maintainers@users.noreply.c-seed-732ec150.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fetch a URL through a web cache, or measure the cache")
set(CPACK_PACKAGE_DESCRIPTION
    "client sends one HTTP/1.0 request through a web cache (a caching HTTP proxy)
and copies the reply to standard output exactly as received. Options force a
reload, send conditional, TRACE, keep-alive and upload requests, add headers
and reach the cache's manager pages. In ping mode it repeats the request at a
fixed pace and reports the time and throughput of every exchange.
client-plot draws such a run as an SVG or PNG picture through gnuplot.
The package also holds the static support library libclientsupport and its
headers.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the binary really links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packaged binary is stripped (install/strip's rules): no symbol table and
# no debug sections, which stay in the build tree. cmake --install still
# installs the binary as built.
set(CPACK_STRIP_FILES ON)
# client-plot is a Python script that runs gnuplot; client itself needs neither.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, gnuplot-nox | gnuplot")
include(CPack)
