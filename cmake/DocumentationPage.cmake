# The meter's documentation page: zavmeter/ui/res/ZAVmeterDoc.html.in with jQuery 1.7.2
# inlined. The library comes from the npm registry; see MakeDocumentationPage.cmake.
#
#   zav_documentation_page(OUTPUT <file> [TARGET <name>])
#
# adds a custom command that writes the finished page to <file> (an absolute path in the build
# tree). A target of the same directory that lists <file> among its sources, or among the
# DEPENDS of its own custom command, gets the page built first. TARGET <name> also adds a
# target of that name, built by default, that builds nothing but the page.

find_program(ZAV_NPM npm DOC "npm, which fetches jQuery for the documentation page")

function(zav_documentation_page)
    cmake_parse_arguments(ARG "" "OUTPUT;TARGET" "" ${ARGN})
    if(NOT ARG_OUTPUT)
        message(FATAL_ERROR "zav_documentation_page: OUTPUT <file> is required")
    endif()
    if(NOT ZAV_NPM)
        message(FATAL_ERROR "npm was not found. The documentation page inlines jQuery 1.7.2, "
                            "which the build fetches from the npm registry with npm; "
                            "scripts/bootstrap.sh installs it.")
    endif()

    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MakeDocumentationPage.cmake")
    set(template "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../zavmeter/ui/res/ZAVmeterDoc.html.in")
    cmake_path(NORMAL_PATH template)
    add_custom_command(
        OUTPUT "${ARG_OUTPUT}"
        COMMAND "${CMAKE_COMMAND}" "-DNPM=${ZAV_NPM}" "-DCACHE_DIR=${CMAKE_BINARY_DIR}/npm"
                "-DTEMPLATE=${template}" "-DOUTPUT=${ARG_OUTPUT}" -P "${script}"
        DEPENDS "${template}" "${script}"
        COMMENT "Documentation page with jQuery 1.7.2: ${ARG_OUTPUT}"
        VERBATIM)
    if(ARG_TARGET)
        add_custom_target(${ARG_TARGET} ALL DEPENDS "${ARG_OUTPUT}")
    endif()
endfunction()
