# make package: a Debian package of everything the tree installs, built with CPack.
#
# The package is made from a tree configured for the system, with CMAKE_INSTALL_PREFIX=/usr
# (packaging/make-package.sh configures one): the libraries go into Debian's multiarch
# folder, the device library into its own folder below it, the udev rule into udev's
# folder. Every install() rule of the tree, of every component, goes into the one package.
#
# Installed in any tree: the pkg-config file zav.pc (with the client headers, component
# zav_headers), the README and the documentation page in share/doc/zav. Under /usr also the
# files Debian asks of a package: its copyright, its changelog and lintian's overrides.

set(ZAV_PACKAGE_NAME zav)
set(ZAV_PACKAGE_RELEASE 1)
set(ZAV_PACKAGE_VERSION ${PROJECT_VERSION}-${ZAV_PACKAGE_RELEASE})
set(ZAV_PACKAGE_MAINTAINER "ZAV developers <zav@example.org>")
set(ZAV_MODULE_PATH "${CMAKE_INSTALL_PREFIX}/${ZAV_INSTALL_MODULEDIR}/libzavlib.so")
set(zav_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(zav_package_files ${PROJECT_BINARY_DIR}/package-files)

# A client's compiler and linker flags: pkg-config --cflags --libs zav.
configure_file(${zav_packaging_dir}/zav.pc.in ${zav_package_files}/zav.pc @ONLY)
install(FILES ${zav_package_files}/zav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT zav_headers)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(ZAV_SYSTEM_INSTALL)
    configure_file(${zav_packaging_dir}/changelog.Debian.in
                   ${zav_package_files}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -9 -n -c ${zav_package_files}/changelog.Debian
                    OUTPUT_FILE ${zav_package_files}/changelog.Debian.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${zav_packaging_dir}/copyright ${zav_package_files}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${zav_packaging_dir}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${ZAV_PACKAGE_NAME})
endif()

# The maintainer scripts, with the installed paths filled in.
foreach(script postinst prerm postrm)
    configure_file(${zav_packaging_dir}/${script}.in ${zav_package_files}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZAV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "meter, console tools and device library of the ZAV random-number generator")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged with DESTDIR, so that the install step that registers the device library for the
# machine stays out of the package build (the maintainer scripts do it on installation).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZAV_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The ZAV generator is a hardware random-number generator on USB. This package
holds the meter zavmeter, which tests the generator's output in a window; the
console tools zavtest, zavcat, zavreport, zavfirmware and regsvr; the device
library, registered for the machine on installation; the automation runtime
with its client headers and pkg-config file; and the udev rule that gives the
user at the seat access to an attached generator.")
# Dependencies from the binaries' libraries (dpkg-shlibdeps), and a shlibs file for the
# automation runtime; the dynamic linker's cache follows through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is for Debian's python3; zav-rngd feeds the pool through rngd.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= 3.11), python3 (<< 3.12), rng-tools5")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zav_package_files}/postinst
    ${zav_package_files}/prerm ${zav_package_files}/postrm ${zav_packaging_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
