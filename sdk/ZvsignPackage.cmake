# zvsign for Linux, as the release ships it beside the Windows archive: its own archive of
# what the native tools build installs (the program; its manual page where tools/ installs one).
install(TARGETS zvsign RUNTIME DESTINATION bin)

set(CPACK_PACKAGE_NAME zvsign)
set(CPACK_PACKAGE_VENDOR Wardona)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME "zvsign-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleArchive.cmake)
include(CPack)
