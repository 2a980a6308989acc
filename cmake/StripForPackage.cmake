# Run by CPack before it packs: strips the installed program as Debian's dh_strip does.
find_program(STRIP strip REQUIRED)
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
