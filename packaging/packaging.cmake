# Installing and the Debian package. The build folder's program folder is not
# touched by any of this: it stays a portable copy.
include(GNUInstallDirs)

set(MORVANTA_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/morvanta)
# The installed program finds its shipped files from its own folder, so that a
# copy of the install tree under another root works as well.
file(RELATIVE_PATH MORVANTA_SHARE_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MORVANTA_SHARE_DIR})
target_compile_definitions(morvanta_core PRIVATE MORVANTA_SHARE_FROM_BIN="${MORVANTA_SHARE_FROM_BIN}")

# The folder the operators of an installed program share, made by the package.
# It is found from the executable's folder as well, laid out as the package
# lays it out (/usr/bin and /var/lib/morvanta), so that an install tree under
# another root has one of its own there.
set(MORVANTA_PACKAGE_PREFIX /usr)
set(MORVANTA_SHARED_DATA_DIR /var/lib/morvanta)
file(RELATIVE_PATH MORVANTA_SHARED_FROM_BIN
     ${MORVANTA_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR} ${MORVANTA_SHARED_DATA_DIR})
target_compile_definitions(morvanta_core PRIVATE MORVANTA_SHARED_FROM_BIN="${MORVANTA_SHARED_FROM_BIN}")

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
the ride, function and system cards of the installation through a serial card reader/writer.

Every operator of the machine shares one campus code, one register and one \
journal in ${MORVANTA_SHARED_DATA_DIR}. An operator is a member of the group \
morvanta: adduser NAME morvanta, then log in again.")
    set(CPACK_PACKAGING_INSTALL_PREFIX ${MORVANTA_PACKAGE_PREFIX})
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    # The Qt and SQLite runtime packages, as dpkg-shlibdeps finds them; Qt's
    # own dialogs in Chinese; addgroup for the operators' group.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, adduser")
    # The postinst makes the group and the shared folder.
    set(MORVANTA_GROUP morvanta)
    configure_file(packaging/postinst.in ${CMAKE_BINARY_DIR}/packaging/postinst @ONLY)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/postinst)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    install(FILES packaging/README.Debian DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvanta)
    # Every caption of the window is Chinese.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
    include(CPack)
endif()
