# What `cmake --install` lays out besides the programs (GNU install folders),
# and the Debian package `cpack -G DEB` makes of it.
include(GNUInstallDirs)
set(QNFAT_DIST ${PROJECT_SOURCE_DIR}/dist)

# Man pages are installed compressed, as Debian wants them.
find_program(QNFAT_GZIP gzip REQUIRED)
set(QNFAT_MAN_PAGES qnfat.1)
if(QNFAT_GUI)
  list(APPEND QNFAT_MAN_PAGES qnfat-gui.1)
endif()
set(QNFAT_MAN_OUTPUTS)
foreach(page IN LISTS QNFAT_MAN_PAGES)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                     COMMAND sh -c "${QNFAT_GZIP} -9n -c '${QNFAT_DIST}/man/${page}' > '${out}'"
                     DEPENDS ${QNFAT_DIST}/man/${page}
                     VERBATIM)
  list(APPEND QNFAT_MAN_OUTPUTS ${out})
endforeach()
set(QNFAT_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${QNFAT_CHANGELOG}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
                   COMMAND sh -c "${QNFAT_GZIP} -9n -c '${QNFAT_DIST}/debian/changelog' > '${QNFAT_CHANGELOG}'"
                   DEPENDS ${QNFAT_DIST}/debian/changelog
                   VERBATIM)
add_custom_target(qnfat_docs ALL DEPENDS ${QNFAT_MAN_OUTPUTS} ${QNFAT_CHANGELOG})

install(FILES ${QNFAT_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QNFAT_DIST}/completion/qnfat
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${QNFAT_DIST}/debian/copyright ${QNFAT_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qnfat)

# The desktop app: its menu entry, icon, AppStream description and help pages.
if(QNFAT_GUI)
  install(FILES ${QNFAT_DIST}/desktop/com.quarnel.qnfat.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/shell/resources/icons/qnfat.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME com.quarnel.qnfat.svg)
  install(FILES ${QNFAT_DIST}/metainfo/com.quarnel.qnfat.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qnfat/help)
endif()

# pkexec runs the disk-opening helper under this action, and nothing else.
set(QNFAT_OPEN_DISK_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/qnfat/qnfat-open-disk)
configure_file(${QNFAT_DIST}/polkit/com.quarnel.qnfat.policy.in
               ${CMAKE_CURRENT_BINARY_DIR}/polkit/com.quarnel.qnfat.policy @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/polkit/com.quarnel.qnfat.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

set(CPACK_PACKAGE_NAME qnfat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarnel FAT Data Recovery")
set(CPACK_PACKAGE_CONTACT "Quarnel FAT Data Recovery developers <qnfat@quarnel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover files from damaged or formatted FAT disks and cards")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarnel.org/qnfat")
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(QNFAT_GUI)
  # The app's icons are SVG, drawn by Qt's SVG plugins, which no linked library names.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The extended description; CPack indents it under the summary line and turns
# the empty lines into paragraph breaks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quarnel FAT Data Recovery reads a USB stick, memory card, disk or disk image
sector by sector, never writing to it. It finds the FAT12, FAT16 and FAT32
volumes (from an MBR or GPT partition table, or by scanning for lost boot
sectors), merges the two FAT copies, and rebuilds the folder tree from every
directory cluster it finds, with deleted entries, long names and orphaned
folders. The chosen files are saved to a local folder or an FTP server.

When no file system can be trusted, it carves files of known types out of
the raw sectors by their signatures. It also clones disks and writes disk
images, and saves the state of a recovery to reopen it later.

The package holds the command line qnfat and the desktop app qnfat-gui.")
include(CPack)
