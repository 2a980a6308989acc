# What the program installs, and the Debian package that CPack makes of it (cpack -G DEB).
set(PRIMELIST_ID io.github.primelist.Primelist)
set(PRIMELIST_HOMEPAGE "https://primelist.github.io" CACHE STRING "The project's home page, named in the package and its metadata")

install(TARGETS Primelist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/${PRIMELIST_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(packaging/${PRIMELIST_ID}.metainfo.xml.in ${PRIMELIST_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PRIMELIST_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the scalable picture, and the sizes a desktop asks for made from it.
install(FILES icons/primelist.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${PRIMELIST_ID}.svg)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icons)
    foreach(size 16 22 24 32 48 64 128 256)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${PRIMELIST_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_CURRENT_SOURCE_DIR}/icons/primelist.svg
            DEPENDS icons/primelist.svg VERBATIM)
        list(APPEND icons ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(primelist_icons ALL DEPENDS ${icons})
else()
    message(WARNING "rsvg-convert not found: only the 256-pixel icon is installed (Debian package librsvg2-bin)")
    install(FILES icons/MAINICON.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${PRIMELIST_ID}.png)
endif()

# The manual page and the changelog, compressed without a time stamp so that builds repeat.
find_program(GZIP gzip REQUIRED)
set(docs)
foreach(doc Primelist.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
        COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} > ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
        DEPENDS packaging/${doc} VERBATIM)
    list(APPEND docs ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz)
endforeach()
add_custom_target(primelist_docs ALL DEPENDS ${docs})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Primelist.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/primelist)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME primelist)
set(CPACK_PACKAGE_VENDOR "The Primelist developers")
set(CPACK_PACKAGE_CONTACT "Primelist maintainers <maintainers@users.noreply.c-seed-deceaf81.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the numbers of each range that pass a divisor test")
set(CPACK_PACKAGE_DESCRIPTION [=[A small single-window tool. Press its button and it reads input.txt from
the current directory, where every line names a range of 32-bit integers as
two numbers separated by a space. For each range it lists in the window every
number that no integer from 2 up to one below it divides (every number of 2
or less, and the primes), counts the listed numbers whose decimal text does
not contain the digit pair 13, and writes one count per line to output.txt.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian's own tools strip, .comment and .note included.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/StripForPackage.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PRIMELIST_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds a Wayland session's compositor only through its Wayland platform, a plugin that no
# library dependency brings in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-wayland)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
