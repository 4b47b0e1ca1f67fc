# The Debian package: `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr, so
# that the window's library goes to /usr/lib/<triplet>/vantrel (`./run package` does both). Its manual page, completion, AppStream data, copyright and
# changelog are installed with the program.

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# vantrel(1) from the program's own --help (tools/make_manual.py), compressed as Debian keeps it.
set(VANTREL_MANUAL ${PROJECT_BINARY_DIR}/vantrel.1)
add_custom_command(
    OUTPUT ${VANTREL_MANUAL}.gz
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/make_manual.py $<TARGET_FILE:vantrel>
            ${PROJECT_SOURCE_DIR}/docs/manual.h2m ${VANTREL_MANUAL}
    COMMAND ${GZIP} -9nf ${VANTREL_MANUAL}
    DEPENDS vantrel ${PROJECT_SOURCE_DIR}/tools/make_manual.py ${PROJECT_SOURCE_DIR}/docs/manual.h2m
    COMMENT "Writing the manual page from vantrel --help")
set(VANTREL_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
    OUTPUT ${VANTREL_CHANGELOG}
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/resources/debian/changelog > ${VANTREL_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog)
add_custom_target(documents ALL DEPENDS ${VANTREL_MANUAL}.gz ${VANTREL_CHANGELOG})

install(FILES ${VANTREL_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/completion/vantrel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel)
install(FILES resources/com.quorrin.Vantrel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/debian/copyright ${VANTREL_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR Quorrin)
set(CPACK_PACKAGE_CONTACT "Quorrin <vantrel@quorrin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy folders and phone folders with all their dates")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantrel copies a folder tree, or a folder on a phone, camera or player reached
over MTP, into a target folder and gives every copy the times and attributes of
its source: modification and access times to the nanosecond, permission bits,
ACLs, extended attributes, owners and hard links.
.
Copies can be verified by checksum from storage; include and exclude filters,
test runs, repeat backups of new and changed files only, a tab-separated log
per job and saved configurations are there, in a window and on the command
line. A failed or cancelled copy never replaces the earlier file.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quorrin.example/vantrel/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What the program and its window link, found by dpkg-shlibdeps; and what it loads by itself:
# the device component carried inside the program (over libmtp and libusb), Qt's platform
# plugins, and gio for "Show in file browser".
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmtp9, libusb-1.0-0, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, bash-completion")
# The desktop, MIME and icon caches are refreshed by the triggers of desktop-file-utils,
# shared-mime-info and gtk-update-icon-cache, which watch the folders the files go to.
# Stripped, as Debian ships programs: CPack moves the debug information into vantrel-dbgsym
# (under /usr/lib/debug/.build-id), where addr2line finds it for the crash report's source line.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
