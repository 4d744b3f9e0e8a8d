# The Debian package: `cmake --build --preset release --target package` writes
# quorvane-shell_<version>_<arch>.deb into the build directory (CPack's DEB generator).
#
# - Name and version are the project's own (project() in the top CMakeLists.txt, which is also
#   the version the program reports); self-update installs releases by this name and version.
# - Depends is computed from the program and its modules by dpkg-shlibdeps, plus libcurl4, which
#   the program opens only when it sends a request.
# - No maintainer scripts: the desktop entry (with the URL scheme it declares) and the icons land
#   in /usr/share/applications and /usr/share/icons/hicolor, whose caches Debian's own packages
#   (desktop-file-utils, hicolor-icon-theme) refresh through their dpkg file triggers.
# - The copyright file and a changelog go to /usr/share/doc/quorvane-shell.

set(QUORVANE_PACKAGE_MAINTAINER "Quorvane <support@quorvane.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvane dashboard in a desktop window")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Quorvane desktop shell shows the Quorvane dashboard in a window of its own,
with sign-in through the user's web browser, desktop notifications and a single
running copy per session. It uses the system's web engine (WebKitGTK).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVANE_SERVICE_ORIGIN}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTPS client opens libcurl only when it sends a request (src/http/client.cpp), so no ELF
# file names it for dpkg-shlibdeps to find; 7.85 for CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# Self-update (a build with an update key) installs releases with `pkexec apt-get install`; apt
# is on every system that installs this package, pkexec not always; gdbus (libglib2.0-bin) tells
# the user when such an installation did not happen.
if(NOT QUORVANE_UPDATE_PUBKEY STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, libglib2.0-bin")
endif()
# <name>_<version>_<arch>.deb: the version carries no Debian revision, as the program's own.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)

# Installed under /usr whatever the build's own install prefix; with DESTDIR set the install
# step sees the final prefix (the desktop entry's Exec line names /usr/bin/quorvane-shell) and
# leaves the MIME cache to the triggers.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${QUORVANE_PACKAGE_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${QUORVANE_PACKAGE_PREFIX}")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Documentation Debian requires of every package. The package is native (its version has no
# Debian revision), so its changelog is changelog.gz.
set(quorvane_package_docdir "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
# The day only, so that configuring again the same day leaves the package as it was.
string(TIMESTAMP quorvane_changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${CMAKE_CURRENT_BINARY_DIR}/changelog" @ONLY)
quorvane_gzip("${CMAKE_CURRENT_BINARY_DIR}/changelog" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
add_custom_target(quorvane_package_changelog ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
        DESTINATION "${quorvane_package_docdir}")

# After the binaries are installed (their directories are read first): strip what plain strip
# keeps.
install(CODE "set(QUORVANE_STRIP [[${CMAKE_STRIP}]])")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/strip_sections.cmake")

include(CPack)
