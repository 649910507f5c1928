# The bundle's licence file, NETFETCH_LICENCE_FILE (COPYING.txt in the build
# folder): the project's own licence (resources/COPYING.txt), the list of
# the libraries this build links, their notices, and the full texts of the
# licences the notices name (resources/licences/).  A Windows build names
# the exact Debian versions that scripts/windows-deps.sh built, and any newer
# one it was told to pass over.  The test licence.linked compares the list
# with what the linker took.
set(NETFETCH_LICENCE_FILE ${CMAKE_BINARY_DIR}/COPYING.txt)
set(licence_dir ${CMAKE_SOURCE_DIR}/resources/licences)

# Debian's version of each package the Windows dependencies came from.
if(WIN32)
  set(versions_file ${NETFETCH_WINDOWS_DEPS}/versions.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${versions_file})
  file(STRINGS ${versions_file} version_lines)
  set(passed_over "")
  foreach(line IN LISTS version_lines)
    if(line MATCHES "^passed-over ([^ ]+) ([^ ]+)$")
      string(APPEND passed_over "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
    elseif(line MATCHES "^([^ ]+) ([^ ]+)$")
      set(debian_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

set(library_list "")
set(notices "")
set(texts_named "")
# linked(NAMES PACKAGE NOTICE [TEXT]): libraries NAMES (a list), from the
# Debian source package PACKAGE, under the notice resources/licences/NOTICE.txt
# and, when it names one, the licence text TEXT.txt.
function(linked names package notice)
  foreach(name IN LISTS names)
    if(WIN32)
      string(REGEX REPLACE "^([0-9]+:)?([^-+~]+).*" "\\2" upstream ${debian_${package}})
      string(APPEND library_list "  - ${name} ${upstream} (Debian's ${package} ${debian_${package}})\n")
    else()
      string(APPEND library_list "  - ${name}\n")
    endif()
  endforeach()
  string(REPLACE ";" ", " heading "${names}")
  file(READ ${licence_dir}/${notice}.txt text)
  string(APPEND notices "\n${heading}\n${text}")
  if(ARGN)
    list(APPEND texts_named ${ARGN})
    list(REMOVE_DUPLICATES texts_named)
  endif()
  set(library_list "${library_list}" PARENT_SCOPE)
  set(notices "${notices}" PARENT_SCOPE)
  set(texts_named "${texts_named}" PARENT_SCOPE)
endfunction()

if(WIN32)
  set(preamble "This build for Windows carries the libraries below, linked in statically:
the plug-in netfetch64.xop all of them, xophost.exe those of the runtime
(winpthreads, mingw-w64-crt, libstdc++, libgcc).  Windows' own libraries
(kernel32, ws2_32, crypt32, winhttp, ...) are the system's.")
  linked(libcurl curl libcurl)
  linked(OpenSSL openssl openssl Apache-2.0)
  linked(libssh2 libssh2 libssh2)
  linked(nghttp2 nghttp2 nghttp2)
  linked(zlib zlib zlib)
  linked("winpthreads;mingw-w64-crt" mingw-w64 mingw-w64)
  linked("libstdc++;libgcc" gcc gcc-runtime GPL-3)
else()
  set(preamble "This build for Linux (the module and its proxy-discovery program) links
the libraries below dynamically: they are the system's own, not carried in
this package.  It also uses the system's C and C++ runtime (glibc,
libstdc++, libgcc_s).")
  linked(libcurl curl libcurl)
  linked(OpenSSL openssl openssl Apache-2.0)
  linked(libproxy libproxy libproxy LGPL-2.1)
  linked(libsecret libsecret libsecret LGPL-2.1)
  linked(GLib glib glib LGPL-2.1)
endif()

set(licence_titles_Apache-2.0 "The Apache License, Version 2.0")
set(licence_titles_LGPL-2.1 "The GNU Lesser General Public License, version 2.1")
set(licence_titles_GPL-3 "The GNU General Public License, version 3")
set(licence_texts "")
foreach(name IN LISTS texts_named)
  file(READ ${licence_dir}/${name}.txt text)
  string(APPEND licence_texts "\n${licence_titles_${name}}\n\n${text}")
endforeach()

set(rule "------------------------------------------------------------------------------")
file(READ ${CMAKE_SOURCE_DIR}/resources/COPYING.txt own_licence)
set(content "${own_licence}\n${rule}\n${preamble}\n\n${library_list}")
if(WIN32 AND passed_over)
  string(APPEND content "
These are not all the newest versions that Debian has: the files of the
versions below could not be fetched, and scripts/windows-deps.sh was told
to build older ones (NETFETCH_OLDER_DEPS=1).  This build lacks their fixes:
${passed_over}")
endif()
string(APPEND content "
Each library is the work of its authors and comes under its own licence;
their notices follow, then the full texts of the licences they name.
${notices}\n${rule}${licence_texts}")
file(GENERATE OUTPUT ${NETFETCH_LICENCE_FILE} CONTENT "${content}")
file(GLOB licence_sources ${licence_dir}/*.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/COPYING.txt ${licence_sources})
