# What `cmake --install` puts under the prefix (GNUInstallDirs): the programs in bin; the
# desktop entry, the hicolor icons and the Outfit fonts with their licence in share; the
# udev rule for /dev/uinput in lib/udev/rules.d. scripts/install runs it.

install(TARGETS vesk-xt tablet-probe vesk-codec-bench vesk-display-loopback
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VESK_DESKTOP_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# Where the program looks for them: share/vesk-xt/fonts, seen from its bin folder.
install(FILES
  ${CMAKE_SOURCE_DIR}/assets/fonts/Outfit-300.ttf ${CMAKE_SOURCE_DIR}/assets/fonts/Outfit-400.ttf
  ${CMAKE_SOURCE_DIR}/assets/fonts/Outfit-500.ttf ${CMAKE_SOURCE_DIR}/assets/fonts/Outfit-600.ttf
  ${CMAKE_SOURCE_DIR}/assets/fonts/Outfit-700.ttf ${CMAKE_SOURCE_DIR}/assets/fonts/OFL.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk-xt/fonts)
# udev reads /usr/local/lib/udev/rules.d and /usr/lib/udev/rules.d, whatever the libdir.
install(FILES ${VESK_DESKTOP_DIR}/60-vesk-xt-uinput.rules DESTINATION lib/udev/rules.d)

# The desktop entry names the installed program by its final path (without DESTDIR), so it
# is written when the prefix is known: at install time. Then the install says what to do
# with the rule.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(vesk_installed_program "${CMAKE_INSTALL_BINDIR}/vesk-xt")
else()
  set(vesk_installed_program "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vesk-xt")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  set(vesk_installed_entry "\$ENV{DESTDIR}${CMAKE_INSTALL_DATADIR}/applications/vesk-xt.desktop")
else()
  set(vesk_installed_entry "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/vesk-xt.desktop")
endif()
list(JOIN VESK_DESKTOP_FILES_RUN "\" \"" vesk_run)
install(CODE "
  set(vesk_entry \"${vesk_installed_entry}\")
  get_filename_component(vesk_entry_dir \"\${vesk_entry}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${vesk_entry_dir}\")
  message(STATUS \"Installing: \${vesk_entry}\")
  execute_process(COMMAND \"${vesk_run}\" menu-entry \"\${vesk_entry}\" \"${vesk_installed_program}\"
    RESULT_VARIABLE vesk_result)
  if(NOT vesk_result EQUAL 0)
    message(FATAL_ERROR \"cannot write \${vesk_entry}\")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${vesk_entry}\")
  execute_process(COMMAND \"${vesk_run}\" rule-note \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d/60-vesk-xt-uinput.rules\")
")
