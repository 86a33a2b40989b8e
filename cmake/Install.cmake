# A working installation: the program in bin/, the web application where the program looks
# for it (share/vesmiro/web beside bin/), and what desktops need to list the program and to
# hand it "vesmiroapp:" links.
install(TARGETS vesmiro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for the web-process extension at ../lib/vesmiro/webkit-extension.
install(TARGETS vesmiro_web_process_extension LIBRARY DESTINATION lib/vesmiro/webkit-extension)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vesmiro/web)
install(FILES ${CMAKE_SOURCE_DIR}/data/de.kolvane.vesmiro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/scalable/apps/de.kolvane.vesmiro.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# GNOME Shell's search asks the program for rooms over the session bus; the service file lets
# the bus start it for a search when it is not running.
install(FILES ${CMAKE_SOURCE_DIR}/data/de.kolvane.vesmiro.search-provider.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/search-providers)
configure_file(${CMAKE_SOURCE_DIR}/data/de.kolvane.vesmiro.service.in
               ${CMAKE_BINARY_DIR}/data/de.kolvane.vesmiro.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/de.kolvane.vesmiro.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
