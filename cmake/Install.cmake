# What `cmake --install` puts where besides the programs (cmake/Package.cmake):
# the sample packets, the manual pages made from the programs' --help texts,
# and the bash completion of tavrix-ctl.
include(GNUInstallDirs)

set(TAVRIX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_pages "")
# NAME, then the one line of its NAME section, then 1 for a program with commands.
foreach(entry IN ITEMS "tavrix|the Tavrix device hub: one task, the window, the emulator, the automation service|0"
                       "tavrix-ctl|set up and look after the Tavrix hub from a terminal|1"
                       "tavrix-sim|simulated devices for trying and testing the Tavrix hub|0")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 summary)
  list(GET parts 2 sub)
  set(page ${TAVRIX_MAN_DIR}/${name}.1)
  # installed compressed, as Debian wants them (gzip -9n: the same text gives the same bytes)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DNAME=${name} "-DSUMMARY=${summary}"
            -DVERSION=${PROJECT_VERSION} -DOUT=${page} -DSUBCOMMANDS=${sub} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9nkf ${page}
    DEPENDS ${name} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Manual page ${name}.1 from its --help texts" VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

set(TAVRIX_COMPLETION ${CMAKE_BINARY_DIR}/completion/tavrix-ctl)
configure_file(${CMAKE_SOURCE_DIR}/src/ctl/tavrix-ctl.bash ${TAVRIX_COMPLETION} COPYONLY)

# The programs and the window module: cmake/Package.cmake.
list(FILTER man_pages EXCLUDE REGEX "tavrix-sim\\.1\\.gz$")
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TAVRIX_MAN_DIR}/tavrix-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
install(FILES ${TAVRIX_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrix/examples)
