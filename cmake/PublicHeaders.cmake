# zav_install_public_headers(HEADER...)
#
# Installs the headers a client compiles against into <includedir>/zav, each at its path from
# the repository's top folder, the one include root of the tree, so that the include lines
# between them hold in the installed tree as they do in the source tree. Beside the folders
# goes a one-line header of each bare name ("Com.h", "IZAV.h"), which is what clients
# include with -I<includedir>/zav.
function(zav_install_public_headers)
    foreach(header IN LISTS ARGN)
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        get_filename_component(folder ${path} DIRECTORY)
        get_filename_component(name ${path} NAME)
        install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zav/${folder}
                COMPONENT zav_headers)
        set(forwarder ${PROJECT_BINARY_DIR}/forwarding-headers/${name})
        file(CONFIGURE OUTPUT ${forwarder}
             CONTENT "#pragma once\n\n// The client's name for ${path}.\n#include \"${path}\"\n")
        install(FILES ${forwarder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zav
                COMPONENT zav_headers)
    endforeach()
endfunction()
