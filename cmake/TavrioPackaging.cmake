# Install layout and the Debian package (cpack -G DEB; `./run package`).
#
#   /usr/lib/tavrio-prism/        both programs, and TavrioPrismDeploy.ini: a link to the
#                                 deployment file in /etc, found "beside the programs" by
#                                 every way they are started
#   /usr/bin/                     links to the programs
#   /etc/tavrio-prism/            TavrioPrismDeploy.ini (a conffile: an edited copy survives
#                                 upgrades; root:tavrio 0640 through dpkg-statoverride)
#   /lib/systemd/system/          TavrioPrismConnector.service, run as the account tavrio
#   /var/lib/OrvexSoftware/TavrioPrism/   the data folder, made by postinst (not shipped, so
#                                 that removing the package keeps it)
set(TAVRIO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TAVRIO_DEB_NAME tavrio-prism)
set(TAVRIO_DEB_LIBDIR lib/${TAVRIO_DEB_NAME})
set(TAVRIO_DEB_DOCDIR share/doc/${TAVRIO_DEB_NAME})
set(TAVRIO_DEB_MAINTAINER "Orvex Software <support@orvex.example>")
set(TAVRIO_DEB_VERSION "${PROJECT_VERSION}-1")
set(TAVRIO_DEPLOY_ETC /etc/${TAVRIO_DEB_NAME}/TavrioPrismDeploy.ini)
set(TAVRIO_PKG_STAGE ${CMAKE_BINARY_DIR}/packaging)

# --- programs and their links -------------------------------------------------------------
set(TAVRIO_PACKAGED_PROGRAMS TavrioPrismService)
if(TARGET TavrioPrismConfigurator)
  list(APPEND TAVRIO_PACKAGED_PROGRAMS TavrioPrismConfigurator)
endif()
install(TARGETS ${TAVRIO_PACKAGED_PROGRAMS} RUNTIME DESTINATION ${TAVRIO_DEB_LIBDIR})

file(MAKE_DIRECTORY ${TAVRIO_PKG_STAGE}/bin)
foreach(program ${TAVRIO_PACKAGED_PROGRAMS})
  file(CREATE_LINK ../${TAVRIO_DEB_LIBDIR}/${program} ${TAVRIO_PKG_STAGE}/bin/${program} SYMBOLIC)
  install(FILES ${TAVRIO_PKG_STAGE}/bin/${program} DESTINATION bin)
endforeach()
file(CREATE_LINK ${TAVRIO_DEPLOY_ETC} ${TAVRIO_PKG_STAGE}/TavrioPrismDeploy.ini SYMBOLIC)
install(FILES ${TAVRIO_PKG_STAGE}/TavrioPrismDeploy.ini DESTINATION ${TAVRIO_DEB_LIBDIR})

# --- the deployment file under /etc: the example with every value commented out, so that a
# fresh install behaves as one without the file until an administrator fills it in ---------
file(READ ${TAVRIO_PACKAGING_DIR}/TavrioPrismDeploy.ini.example TAVRIO_DEPLOY_EXAMPLE)
file(READ ${TAVRIO_PACKAGING_DIR}/debian/deploy-header.txt TAVRIO_DEPLOY_HEADER)
# The example's own opening paragraph (where to put it) gives way to the package's header.
string(REGEX REPLACE "^(#[^\n]*\n)+\n" "" TAVRIO_DEPLOY_BODY "${TAVRIO_DEPLOY_EXAMPLE}")
string(REGEX REPLACE "(^|\n)([A-Za-z][A-Za-z0-9_]*=)" "\\1#\\2" TAVRIO_DEPLOY_COMMENTED "${TAVRIO_DEPLOY_BODY}")
file(WRITE ${TAVRIO_PKG_STAGE}/etc/TavrioPrismDeploy.ini "${TAVRIO_DEPLOY_HEADER}${TAVRIO_DEPLOY_COMMENTED}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${TAVRIO_PACKAGING_DIR}/TavrioPrismDeploy.ini.example ${TAVRIO_PACKAGING_DIR}/debian/deploy-header.txt)
install(FILES ${TAVRIO_PKG_STAGE}/etc/TavrioPrismDeploy.ini DESTINATION /etc/${TAVRIO_DEB_NAME})

# --- service unit, desktop entry, icon, documentation --------------------------------------
install(FILES ${TAVRIO_PACKAGING_DIR}/debian/TavrioPrismConnector.service DESTINATION /lib/systemd/system)
install(FILES ${TAVRIO_PACKAGING_DIR}/debian/tavrio-prism-configurator.desktop DESTINATION share/applications)
# The desktop entry runs the configurator as root through pkexec; this action lets it show
# its window (the settings are the service account's and root's only).
install(FILES ${TAVRIO_PACKAGING_DIR}/debian/com.orvex.tavrioprism.configurator.policy
        DESTINATION share/polkit-1/actions)
install(FILES ${TAVRIO_PACKAGING_DIR}/icons/tavrio-prism-configurator.svg
        DESTINATION share/icons/hicolor/scalable/apps)

configure_file(${TAVRIO_PACKAGING_DIR}/debian/changelog.in ${TAVRIO_PKG_STAGE}/changelog.Debian @ONLY)
# Compressed without name and time stamp, as Debian's tools do, so rebuilds are identical.
set(TAVRIO_GZIPPED
  ${TAVRIO_PKG_STAGE}/changelog.Debian
  ${TAVRIO_PKG_STAGE}/TavrioPrismService.8
  ${TAVRIO_PKG_STAGE}/TavrioPrismConfigurator.1)
configure_file(${TAVRIO_PACKAGING_DIR}/debian/TavrioPrismService.8 ${TAVRIO_PKG_STAGE}/TavrioPrismService.8 COPYONLY)
configure_file(${TAVRIO_PACKAGING_DIR}/debian/TavrioPrismConfigurator.1 ${TAVRIO_PKG_STAGE}/TavrioPrismConfigurator.1 COPYONLY)
foreach(plain ${TAVRIO_GZIPPED})
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND gzip -9 -n -c ${plain} > ${plain}.gz
    DEPENDS ${plain} VERBATIM)
endforeach()
list(TRANSFORM TAVRIO_GZIPPED APPEND .gz OUTPUT_VARIABLE TAVRIO_GZIPPED_OUT)
add_custom_target(tavrio_package_docs ALL DEPENDS ${TAVRIO_GZIPPED_OUT})
install(FILES ${TAVRIO_PKG_STAGE}/changelog.Debian.gz ${TAVRIO_PACKAGING_DIR}/debian/copyright
        DESTINATION ${TAVRIO_DEB_DOCDIR})
install(FILES ${TAVRIO_PKG_STAGE}/TavrioPrismService.8.gz DESTINATION share/man/man8)
# Not meant for Debian's archive: no ITP bug to close.
install(FILES ${TAVRIO_PACKAGING_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${TAVRIO_DEB_NAME})
if(TARGET TavrioPrismConfigurator)
  install(FILES ${TAVRIO_PKG_STAGE}/TavrioPrismConfigurator.1.gz DESTINATION share/man/man1)
endif()

# --- CPack: one .deb --------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVRIO_DEB_NAME})
set(CPACK_PACKAGE_VENDOR "Orvex Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIO_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connector from Retail Pro Prism to the Tavrio listing service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The service reads store inventory from Retail Pro Prism's REST interface
on a schedule, writes one on-hand batch file per client ID, uploads it by FTP
or SFTP and archives it. It runs as the systemd unit TavrioPrismConnector
under its own account. The configurator edits its settings, tests the upload
and controls the service.")
# Library dependencies come from dpkg-shlibdeps; adduser makes the service account.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The desktop entry needs pkexec; a server without a desktop does without (TryExec hides it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${TAVRIO_PACKAGING_DIR}/debian/postinst
  ${TAVRIO_PACKAGING_DIR}/debian/prerm
  ${TAVRIO_PACKAGING_DIR}/debian/postrm
  ${TAVRIO_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
set(TAVRIO_DEB_PACKAGE_DIR ${CPACK_OUTPUT_FILE_PREFIX})
