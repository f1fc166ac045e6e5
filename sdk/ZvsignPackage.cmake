# zvsign for Linux, as the release ships it beside the Windows archive: its own archive of
# what the native tools build installs (the program; its manual page where tools/ installs one).
install(TARGETS zvsign RUNTIME DESTINATION bin)

include(${CMAKE_CURRENT_LIST_DIR}/ZelvarArchive.cmake)
zelvar_archive(NAME zvsign GENERATOR TGZ FILE_NAME "zvsign-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
