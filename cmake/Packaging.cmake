# Install rules and the Debian package (scripts/package). The program and its two images live
# in a private folder, since the program looks for the images beside itself; the command on the
# PATH is a relative symlink to it. Only the product is installed: no test, demo, soak,
# virtual-card or benchmark binary has an install rule.
include(GNUInstallDirs)

set(VELMORA_PACKAGE_NAME velmora-modbus-tester)
set(VELMORA_APP_ID com.velmora.ModbusTester)
set(VELMORA_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/${VELMORA_PACKAGE_NAME})
set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VELMORA_PACKAGE_NAME})
set(velmora_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(velmora_packaging_out ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS velmora-modbus-tester RUNTIME DESTINATION ${VELMORA_PRIVATE_DIR})
install(FILES ${VELMORA_ASSETS}
        DESTINATION ${VELMORA_PRIVATE_DIR})
file(MAKE_DIRECTORY ${velmora_packaging_out})
file(CREATE_LINK ../${CMAKE_INSTALL_LIBDIR}/${VELMORA_PACKAGE_NAME}/velmora-modbus-tester
     ${velmora_packaging_out}/velmora-modbus-tester SYMBOLIC)
install(FILES ${velmora_packaging_out}/velmora-modbus-tester DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${velmora_packaging}/linux/${VELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${velmora_packaging}/linux/${VELMORA_APP_ID}.metainfo.xml
               ${velmora_packaging_out}/${VELMORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${velmora_packaging_out}/${VELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${velmora_packaging}/icons/hicolor/${size}x${size}/apps/velmora-modbus-tester.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants the manual page and the changelog compressed, without time stamps (-n).
configure_file(${velmora_packaging}/linux/velmora-modbus-tester.1 ${velmora_packaging_out}/velmora-modbus-tester.1 @ONLY)
configure_file(${velmora_packaging}/linux/changelog.in ${velmora_packaging_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${velmora_packaging_out}/velmora-modbus-tester.1.gz ${velmora_packaging_out}/changelog.gz
  COMMAND gzip -9nkf velmora-modbus-tester.1 changelog
  WORKING_DIRECTORY ${velmora_packaging_out}
  DEPENDS ${velmora_packaging_out}/velmora-modbus-tester.1 ${velmora_packaging_out}/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(velmora-package-docs ALL
  DEPENDS ${velmora_packaging_out}/velmora-modbus-tester.1.gz ${velmora_packaging_out}/changelog.gz)
install(FILES ${velmora_packaging_out}/velmora-modbus-tester.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${velmora_packaging}/linux/copyright ${velmora_packaging_out}/changelog.gz DESTINATION ${VELMORA_DOC_DIR})

# scripts/package builds the product and its compressed documents itself; "install" need not build
# every target of the tree first (tests, demo, benchmarks).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora <soporte@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for Velmora eight-relay Modbus cards")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmora Modbus Tester checks and configures Velmora eight-relay output
cards over an RS-485 bus (Modbus RTU, up to 31 cards) and over Ethernet
(Modbus TCP): stability tests that switch every relay in turn and confirm
each write, relays toggled by hand, and a whole-bus baud rate change
verified card by card. The window is in Spanish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from dpkg-shlibdeps; Qt's X11/Wayland platform plugins are loaded at run
# time, so no library dependency names them, and without them the window cannot open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
# Only the product's own files; directories such as /usr and /usr/share belong to the system.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
