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
