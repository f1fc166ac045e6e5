# zelvar_archive(NAME name GENERATOR generator FILE_NAME file): CPack's archive of what this
# build installs, named file, every staged file given the time SOURCE_DATE_EPOCH when it is
# set (ReproducibleArchive.cmake).
set(ZELVAR_REPRODUCIBLE_ARCHIVE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ReproducibleArchive.cmake)
function(zelvar_archive)
    cmake_parse_arguments(ARG "" "NAME;GENERATOR;FILE_NAME" "" ${ARGN})
    set(CPACK_PACKAGE_NAME ${ARG_NAME})
    set(CPACK_PACKAGE_VENDOR Wardona)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_GENERATOR ${ARG_GENERATOR})
    set(CPACK_PACKAGE_FILE_NAME ${ARG_FILE_NAME})
    set(CPACK_PRE_BUILD_SCRIPTS ${ZELVAR_REPRODUCIBLE_ARCHIVE_SCRIPT})
    include(CPack)
endfunction()
