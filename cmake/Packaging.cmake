# The Debian package of the services and tools, built by CPack from the build
# folder:  cpack -G DEB  (run in the build folder) writes
# vantorix_VERSION_ARCH.deb.  Only what the package needs has install rules:
# the test programs and the build tree's connector configuration stay out.

set(VTX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VTX_DOC_DIR share/doc/vantorix)

set(vtx_installed vtx-engine vtx-controller vtx-reg vtx-db vtx-commit vtx-service vtx_connector)
# Installed programs resolve their symbols at load time, so that the
# relocations can be read-only all along.
foreach(target ${vtx_installed})
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
endforeach()

install(TARGETS vtx-engine vtx-controller RUNTIME DESTINATION sbin)
install(TARGETS vtx-reg vtx-db vtx-commit vtx-service RUNTIME DESTINATION bin)
# The engine finds the connector here through the ConnectorDir setting that
# the package's postinst writes.  A module is not executed: mode 0644.
install(TARGETS vtx_connector LIBRARY DESTINATION lib/vantorix
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${VTX_PACKAGING_DIR}/systemd/VTXEngine.service
              ${VTX_PACKAGING_DIR}/systemd/VtxController.service
        DESTINATION /lib/systemd/system)

# Manual pages and the changelog, compressed as Debian wants them: gzip -9
# without a name or time stamp, so that the bytes do not depend on the build.
set(vtx_gzipped)
function(vtx_gzip_file source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(vtx_gzipped ${vtx_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(vtx_man_out ${PROJECT_BINARY_DIR}/packaging/man)
file(MAKE_DIRECTORY ${vtx_man_out})
foreach(page vtx-engine.8 vtx-controller.8 vtx-reg.1 vtx-db.1 vtx-commit.1 vtx-service.1)
  string(REGEX MATCH "[0-9]$" section ${page})
  vtx_gzip_file(${VTX_PACKAGING_DIR}/man/${page} ${vtx_man_out}/${page}.gz)
  install(FILES ${vtx_man_out}/${page}.gz DESTINATION share/man/man${section})
endforeach()
vtx_gzip_file(${VTX_PACKAGING_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(vtx_package_files ALL DEPENDS ${vtx_gzipped})

install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${VTX_PACKAGING_DIR}/debian/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${VTX_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VTX_DOC_DIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantorix project")
set(CPACK_PACKAGE_CONTACT "Vantorix project <packaging@vantorix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inventory of a Windows network and its history")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantorix runs unattended on one machine of a Windows network as two\n"
    "services: the scan engine, which discovers the network's domains,\n"
    "workgroups and devices, examines each device and keeps its earlier states\n"
    "in a database of its own, and the controller, which starts the engine\n"
    "periodically and ends it when it hangs.  Tools query and edit the\n"
    "engine's registry, read its database and write commit files.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the maintainer scripts call besides essential tools.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VTX_PACKAGING_DIR}/debian/postinst ${VTX_PACKAGING_DIR}/debian/prerm
    ${VTX_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
