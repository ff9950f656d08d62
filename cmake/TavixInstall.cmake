# What `cmake --install` puts in place on Linux; the Debian package takes it
# from there: the two programs, the controller library in a folder of its own
# (a plug-in of the server, not a library for other programs to link) and the
# manual pages. The udev rule and the user service go where the system looks
# for them, which depends on the system: debian/tavix.install places them.
if(WIN32)
  return()
endif()

install(TARGETS tavix-server tavix-phone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vexlo LIBRARY DESTINATION ${TAVIX_LIBRARY_INSTALL_DIR})
install(FILES packaging/linux/tavix-server.1 packaging/linux/tavix-phone.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
