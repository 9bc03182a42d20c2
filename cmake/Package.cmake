# Where `cmake --install` puts the files, and the Debian packages CPack makes
# from them (scripts/package): the program, its window module, the desktop
# entry and icon, the automation service's bus activation files and the
# documents go into the package "tavrix"; the device simulators, a
# developers' tool, into "tavrix-sim".
include(GNUInstallDirs)

option(TAVRIX_PACKAGED "Build for the Debian package: the package manager updates the program" OFF)
set(TAVRIX_PACKAGE_RELEASE "1" CACHE STRING "The Debian revision of the package (the part after the dash)")
set(TAVRIX_PACKAGE_VERSION "${PROJECT_VERSION}-${TAVRIX_PACKAGE_RELEASE}")
set(TAVRIX_MAINTAINER "Tavrix developers <tavrix@orvane.example>")

# The window module is private to the program: /usr/lib/tavrix, not the
# shared-library folder. The program looks for it beside itself first (a
# build folder), then here.
set(TAVRIX_MODULE_INSTALL_DIR "lib/tavrix")
target_compile_definitions(tavrix PRIVATE TAVRIX_MODULE_DIR="${CMAKE_INSTALL_PREFIX}/${TAVRIX_MODULE_INSTALL_DIR}")
if(TAVRIX_PACKAGED)
  target_compile_definitions(tavrix PRIVATE TAVRIX_PACKAGE_VERSION="${TAVRIX_PACKAGE_VERSION}")
  target_compile_definitions(tavrix_maintenance PRIVATE TAVRIX_PACKAGED)
endif()

install(TARGETS tavrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrix)
install(TARGETS tavrix-ui LIBRARY DESTINATION ${TAVRIX_MODULE_INSTALL_DIR} COMPONENT tavrix)
if(TARGET tavrix-ctl)
  install(TARGETS tavrix-ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrix)
endif()
install(TARGETS tavrix-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)

set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
install(FILES ${pkg}/tavrix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tavrix)
install(FILES ${pkg}/tavrix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tavrix)

# The session bus starts "tavrix -AUTOMATION" when a caller asks for either
# name: the per-user registration (-REGSERVER) is not needed.
set(TAVRIX_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/tavrix)
foreach(BUS_NAME IN ITEMS Lumetra.Tavrix Lumetra.TavControl)
  configure_file(${pkg}/dbus.service.in ${pkg_out}/${BUS_NAME}.service @ONLY)
  install(FILES ${pkg_out}/${BUS_NAME}.service DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services COMPONENT tavrix)
endforeach()

# The local HTTP API's systemd user unit, off until a user enables it.
if(EXISTS ${pkg}/tavrix-http.service)
  install(FILES ${pkg}/tavrix-http.service DESTINATION lib/systemd/user COMPONENT tavrix)
endif()

# Each package's copyright and Debian changelog (compressed as Debian
# wants: gzip -9n, so the same text gives the same bytes).
configure_file(${pkg}/changelog.Debian.in ${pkg_out}/changelog.Debian @ONLY)
find_program(TAVRIX_GZIP gzip REQUIRED)
execute_process(COMMAND ${TAVRIX_GZIP} -9nf ${pkg_out}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN ITEMS tavrix sim)
  set(package tavrix)
  if(component STREQUAL "sim")
    set(package tavrix-sim)
  endif()
  install(FILES ${pkg}/copyright ${pkg_out}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # lintian's overrides, each with its reason
  install(FILES ${pkg}/lintian/${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

# CPack's DEB generator: one .deb per component, the dependencies read from
# the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VENDOR ORVANE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRIX_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tavrix sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRIX_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE tavrix)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.example/tavrix")
set(CPACK_DEBIAN_TAVRIX_PACKAGE_NAME tavrix)
# dpkg-shlibdeps reads what the binaries link; the libraries the program
# loads when first used (libcurl for web devices, libcrypto for signing,
# libzip for the database copy) are named here.
set(CPACK_DEBIAN_TAVRIX_PACKAGE_DEPENDS "libcurl4, libssl3, libzip4")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME tavrix-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
# The module's private folder holds no library another package links: its
# undefined symbols come from the program, not from a shared library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${TAVRIX_MODULE_INSTALL_DIR})
set(CPACK_COMPONENT_TAVRIX_DESCRIPTION "device hub for point-of-sale software
A cash-register program hands Tavrix one JSON task packet; the hub finds the
device in its database, runs the device's protocol over a serial line, TCP,
WebSocket or HTTP and returns one JSON answer. It is called from the command
line, through its automation service on the session bus, by programs that
speak to a legacy fiscal register, or from its main window.")
set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated devices for trying and testing the Tavrix hub
tavrix-sim plays the device's side of the protocols Tavrix speaks (receipt
printers, fiscal registers, scales, payment terminals) over a pseudo-terminal,
TCP, WebSocket or HTTP, for developers and for trying the hub without
hardware.")
include(CPack)
