# Release packaging.  `cmake --install` lays out what a user unpacks, in one
# folder named after the package (netfetch64-VERSION-PLATFORM-ARCH): the
# plug-in bundle netfetch64.xop, and beside it LICENSE (the bundle's own
# COPYING.txt, made by cmake/licences.cmake), README.md, HACKING.md (which
# README.md links) and CHANGELOG.md; a Windows build also xophost.exe, to try
# procedures from a console.  `cpack` zips that folder as
# netfetch64-VERSION-PLATFORM-ARCH.zip.
# The version is the project's, set once in the top-level CMakeLists.txt.
set(NETFETCH_ARCH ${CMAKE_SYSTEM_PROCESSOR})
if(WIN32)
  set(NETFETCH_PLATFORM windows)
elseif(APPLE)
  set(NETFETCH_PLATFORM macos)
  set(NETFETCH_ARCH x86_64)  # the bundle is built for x86_64 alone
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME} NETFETCH_PLATFORM)
endif()
set(NETFETCH_PACKAGE netfetch64-${PROJECT_VERSION}-${NETFETCH_PLATFORM}-${NETFETCH_ARCH})

xop_install_bundle(netfetch64 netfetch64 ${NETFETCH_PACKAGE} ${NETFETCH_RESOURCES})
if(TARGET proxy-discovery)  # beside the module, where the plug-in looks for it
  install(TARGETS proxy-discovery RUNTIME
    DESTINATION ${NETFETCH_PACKAGE}/netfetch64.xop/${XOP_MODULE_FOLDER})
endif()
install(FILES ${NETFETCH_LICENCE_FILE} DESTINATION ${NETFETCH_PACKAGE} RENAME LICENSE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/HACKING.md
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${NETFETCH_PACKAGE})
if(WIN32)
  install(TARGETS xophost RUNTIME DESTINATION ${NETFETCH_PACKAGE})
  # The linker's record of what it took into each program of the package,
  # which the test licence.linked reads.
  foreach(target netfetch64 xophost)
    target_link_options(${target} PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/${target}.map)
  endforeach()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME netfetch64)
set(CPACK_PACKAGE_VENDOR "the netfetch authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${NETFETCH_PACKAGE})
# The installed folder is the zip's one top folder already.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
