# Writes the documentation page with jQuery 1.7.2 inlined; run by zav_documentation_page():
#
#   cmake -DNPM=<npm> -DCACHE_DIR=<dir> -DTEMPLATE=<page.html.in> -DOUTPUT=<page.html> -P <this>
#
# 1. The npm package jquery@1.7.2 is fetched with `npm pack` into CACHE_DIR once and checked
#    against the registry's SHA-512 of its tarball; later builds use the cached tarball.
# 2. The browser library is the package's tmp/jquery.js, the downloaded library as it is
#    (the package's lib/ holds it wrapped in a loader for the server side); it must begin
#    with the library's header comment.
# 3. The library takes the place of the line "@JQUERY_LIBRARY@" of the template, inside a
#    script element whose CDATA section keeps the page well-formed XHTML.
cmake_minimum_required(VERSION 3.25)

set(package "jquery@1.7.2")
set(tarball "${CACHE_DIR}/jquery-1.7.2.tgz")
set(tarball_sha512 "fa951e81494b42ff0b1dc5cce7cce33259d106a9c8014dda4da65f9ad8b9a5ec\
adb8ce965e6ca639db77f372c61987465962aa21906b0557a68df4a436e149a6")
set(header "/*!\n * jQuery JavaScript Library v1.7.2\n")
set(placeholder "@JQUERY_LIBRARY@")

# Stops the build with a message made of the given parts (CMake splits arguments at
# semicolons, so the messages hold none).
function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "Documentation page: ${text}")
endfunction()

# The lines of npm's error output that say what went wrong, without its stack trace.
function(npm_error_summary errors out)
    string(REGEX MATCHALL "npm error (code |[A-Za-z]*Error|404|network)[^\n]*" summary
           "${errors}")
    if(summary)
        list(JOIN summary "\n" errors)
    endif()
    string(STRIP "${errors}" errors)
    set(${out} "${errors}" PARENT_SCOPE)
endfunction()

function(fetch_package)
    if(EXISTS "${tarball}")
        return()
    endif()
    # Into a folder of its own first, so that a parallel build never sees half a tarball.
    string(RANDOM LENGTH 10 tag)
    set(fetch_dir "${CACHE_DIR}/fetch-${tag}")
    file(MAKE_DIRECTORY "${fetch_dir}")
    execute_process(
        COMMAND "${NPM}" pack "${package}" --pack-destination "${fetch_dir}" --ignore-scripts
                --no-audit --no-fund --no-update-notifier --loglevel=error
                --fetch-retries=2 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=8000
        RESULT_VARIABLE result
        OUTPUT_QUIET
        ERROR_VARIABLE errors
        TIMEOUT 600)
    if(NOT result EQUAL 0 OR NOT EXISTS "${fetch_dir}/jquery-1.7.2.tgz")
        file(REMOVE_RECURSE "${fetch_dir}")
        npm_error_summary("${errors}" errors)
        message(FATAL_ERROR "Documentation page: could not fetch the npm package ${package} "
                            "from the npm registry (npm pack: ${result}).\n${errors}\n"
                            "The page inlines jQuery 1.7.2 from that package. The build needs "
                            "the registry once, then it keeps the package in ${CACHE_DIR}.")
    endif()
    file(RENAME "${fetch_dir}/jquery-1.7.2.tgz" "${tarball}")
    file(REMOVE_RECURSE "${fetch_dir}")
endfunction()

function(check_package)
    file(SHA512 "${tarball}" actual)
    if(NOT actual STREQUAL tarball_sha512)
        file(REMOVE "${tarball}")
        fail("${tarball} is not the registry's ${package} (its SHA-512 is ${actual}). "
             "It has been removed: build again to fetch it anew.")
    endif()
endfunction()

# Sets <out> to the browser library of the package unpacked in <dir>.
function(read_library dir out)
    file(READ "${dir}/package/tmp/jquery.js" library)
    string(FIND "${library}" "${header}" header_at)
    if(NOT header_at EQUAL 0)
        fail("tmp/jquery.js of ${package} does not begin with the header comment of "
             "jQuery 1.7.2")
    endif()
    set(${out} "${library}" PARENT_SCOPE)
endfunction()

# The library goes into a CDATA section of a script element, which the page must survive
# both as XML and as HTML.
function(check_inlinable library)
    string(TOLOWER "${library}" lower)
    foreach(forbidden "]]>" "</script")
        string(FIND "${lower}" "${forbidden}" at)
        if(NOT at EQUAL -1)
            fail("jQuery 1.7.2 contains \"${forbidden}\" and cannot be inlined as it is")
        endif()
    endforeach()
endfunction()

function(write_page library)
    file(READ "${TEMPLATE}" page)
    string(FIND "${page}" "${placeholder}" first)
    string(FIND "${page}" "${placeholder}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        fail("${TEMPLATE} must hold the line ${placeholder} exactly once")
    endif()
    string(REPLACE "${placeholder}" "${library}" page "${page}")
    file(WRITE "${OUTPUT}.part" "${page}")
    file(RENAME "${OUTPUT}.part" "${OUTPUT}")
endfunction()

foreach(var NPM CACHE_DIR TEMPLATE OUTPUT)
    if(NOT DEFINED ${var})
        fail("${var} is not set")
    endif()
endforeach()

file(MAKE_DIRECTORY "${CACHE_DIR}")
fetch_package()
check_package()

set(unpacked "${OUTPUT}.package")
file(REMOVE_RECURSE "${unpacked}")
file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${unpacked}" PATTERNS package/tmp/jquery.js)
read_library("${unpacked}" library)
file(REMOVE_RECURSE "${unpacked}")

check_inlinable("${library}")
write_page("${library}")
