# Installing and the Debian package. The build folder's program folder is not
# touched by any of this: it stays a portable copy.
include(GNUInstallDirs)

set(MORVANTA_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/morvanta)
# The installed program finds its shipped files from its own folder, so that a
# copy of the install tree under another root works as well.
file(RELATIVE_PATH MORVANTA_SHARE_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MORVANTA_SHARE_DIR})
target_compile_definitions(morvanta_core PRIVATE MORVANTA_SHARE_FROM_BIN="${MORVANTA_SHARE_FROM_BIN}")

install(TARGETS morvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET morvanta-reader-sim)
    install(TARGETS morvanta-reader-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES app/usage.html registry/schema.sql DESTINATION ${MORVANTA_SHARE_DIR})

if(UNIX AND NOT APPLE)
    install(FILES packaging/morvanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES packaging/icons/morvanta-256.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME morvanta.png)
    install(FILES packaging/icons/morvanta.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME morvanta)
    set(CPACK_PACKAGE_VENDOR Morvanta)
    set(CPACK_PACKAGE_CONTACT "Morvanta developers")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "card station of an elevator access-control installation")
    set(CPACK_PACKAGE_DESCRIPTION "Keeps the register of elevators and issues, reads and clears \
the ride, function and system cards of the installation through a serial card reader/writer.")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    # The Qt and SQLite runtime packages, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Every caption of the window is Chinese.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
    include(CPack)
endif()
