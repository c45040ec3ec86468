# `make install` and the Debian package (`make package`, CPack).
#
# The program goes to bin/, the shipped definition files to
# share/zavrik-exporter/, README and contrib/ to share/doc/zavrik-exporter/.
# The service unit and its settings file are written at install time with
# the paths of the prefix in use: CPack installs with the prefix /usr into
# its staging directory, `make install` with CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)

set(ZX_PACKAGE zavrik-exporter)
install(TARGETS zavrik_exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES metrics.json metrics-lua.json metrics-igd.json DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZX_PACKAGE})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZX_PACKAGE})
install(DIRECTORY contrib DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZX_PACKAGE})

# The manual page, made from the help output and the README's option
# reference (scripts/man_page.py checks that both name the same options),
# and the Debian changelog and copyright file.
set(zx_gen ${PROJECT_BINARY_DIR}/gen/doc)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${zx_gen}/zavrik_exporter.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zx_gen}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/man_page.py
          $<TARGET_FILE:zavrik_exporter> ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_VERSION} ${zx_gen}/zavrik_exporter.1
  COMMAND gzip -9nf ${zx_gen}/zavrik_exporter.1
  DEPENDS zavrik_exporter ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/scripts/man_page.py
  VERBATIM)
add_custom_target(zx_changelog ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zx_gen}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/debian/changelog
          -DVERSION_FILE=${PROJECT_BINARY_DIR}/gen/exporter/build_version.txt -DOUTPUT=${zx_gen}/changelog.gz
          -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  BYPRODUCTS ${zx_gen}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_dependencies(zx_changelog zx_build_version_gen)
add_custom_target(zx_man_page ALL DEPENDS ${zx_gen}/zavrik_exporter.1.gz)
install(FILES ${zx_gen}/zavrik_exporter.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zx_gen}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZX_PACKAGE})

install(CODE "
  set(zx_source \"${PROJECT_SOURCE_DIR}/contrib/systemd\")
  set(zx_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(zx_datadir \"${CMAKE_INSTALL_DATADIR}\")
  set(zx_work \"${PROJECT_BINARY_DIR}/install-systemd\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_systemd.cmake\")
")

# The package. Its version is the program's (see build_version.cmake),
# read when cpack runs, so it follows the commit without a new configure.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZX_PACKAGE})
set(CPACK_PACKAGE_VENDOR "zavrik_exporter developers")
set(CPACK_PACKAGE_CONTACT "zavrik_exporter developers <zavrik-exporter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for Zavrik home routers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Reads a Zavrik router over TR-064 (UPnP descriptions, SOAP actions, HTTP
digest authentication) and its web interface (Lua data pages) and serves
the values on /metrics for Prometheus. What it reads is configured in two
JSON definition files; the shipped ones cover WAN, DSL, WLAN, LAN hosts,
energy and CPU. Includes a hardened systemd unit, Prometheus alerting rules
and a Grafana dashboard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross build is packaged for its target: the architecture in the name
# and control file, and dpkg-shlibdeps (run by cpack) reading the target's
# libraries (see cpack_version.cmake.in).
set(ZX_DEB_ARCH "")
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE ZX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(ZX_DEB_ARCH STREQUAL "")
    message(FATAL_ERROR "no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZX_DEB_ARCH})
endif()
# Runtime dependencies from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The debug information goes into zavrik-exporter-dbgsym (a .ddeb beside
# the package, /usr/lib/debug/.build-id/...), found by the program's build
# ID; cpack strips the packaged program once it is copied out (so the
# install step must not strip it first).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/fix_dbgsym.cmake)
# deb-systemd-invoke (the maintainer scripts); /bin/kill (the unit's
# ExecReload=).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.52), procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/prerm ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(ZX_BUILD_VERSION_FILE ${PROJECT_BINARY_DIR}/gen/exporter/build_version.txt)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_version.cmake.in ${PROJECT_BINARY_DIR}/cpack_version.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_version.cmake)
include(CPack)
