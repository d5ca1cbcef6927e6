# The release form of the plug-ins: a Windows version resource in each, the files
# in the dist folder stripped with their debug information kept in
# PLUGIN_SYMBOLS_DIR, and the texts that ship beside them. Written for any target:
# the tools are the toolchain's own (CMAKE_OBJCOPY, CMAKE_RC_COMPILER).

set(PLUGIN_COPYRIGHT "Copyright (C) 2026 the Presspack and Clickwave authors")
set(PLUGIN_SYMBOLS_DIR "${CMAKE_BINARY_DIR}/symbols")
if(PLUGIN_SANITIZE)
  set(strip_default OFF)  # the sanitizers' reports read the symbols
else()
  set(strip_default ON)
endif()
option(PLUGIN_STRIP "Strip the plug-ins in the dist folder, keeping their debug information aside"
       ${strip_default})

if(WIN32)
  set(PLUGIN_SUFFIX ".dll")
  set(PLUGIN_PLATFORM "Windows")
  set(dist_crlf ON)
else()
  set(PLUGIN_SUFFIX ".so")
  set(PLUGIN_PLATFORM "Linux")
  set(dist_crlf OFF)
endif()
math(EXPR pointer_bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(PLUGIN_PLATFORM "${pointer_bits}-bit ${PLUGIN_PLATFORM}")
# The hosts that load this build, as the README beside the plug-ins names them
# and docs/installing.md's "Which file" does: REALbasic itself only ever built
# 32-bit applications, and its successors take the 32-bit build for those too;
# 64-bit ones come from its successors.
if(pointer_bits EQUAL 32)
  set(PLUGIN_HOST "REALbasic and its successors")
  set(PLUGIN_IDE "the IDE")
  set(PLUGIN_HOSTS "REALbasic, any version, and its successors for 32-bit Windows applications.")
else()
  set(PLUGIN_HOST "REALbasic's 64-bit successors")
  set(PLUGIN_IDE "the IDE")
  set(PLUGIN_HOSTS "REALbasic's successors, for the ${PLUGIN_PLATFORM} applications they build.")
endif()
# No IDE has loaded the Linux builds: they are offered for none in particular, as
# the README's "Linux builds" says.
if(NOT WIN32)
  set(PLUGIN_HOST "REALbasic's plug-in interface")
  set(PLUGIN_IDE "the IDE")
  set(PLUGIN_HOSTS "No particular IDE: see Linux builds, below.")
endif()

# The zlib that Presspack links, its version and the Debian source package it is
# built from, whose copyright file gives the licence notice that ships with it.
set(PLUGIN_ZLIB_INCLUDE_DIR ${zlib_dir})
file(STRINGS "${PLUGIN_ZLIB_INCLUDE_DIR}/zlib.h" zlib_version_line REGEX "^#define ZLIB_VERSION \"")
string(REGEX REPLACE "^#define ZLIB_VERSION \"([^\"]+)\".*" "\\1" PLUGIN_ZLIB_VERSION "${zlib_version_line}")
set(zlib_package_version "${PLUGIN_ZLIB_SOURCE_PACKAGE}")
set(PLUGIN_ZLIB_COPYRIGHT "${ZLIB_SOURCE_DIR}/debian/copyright")

# release_plugin(<target> <description>): the plug-in as it ships.
function(release_plugin name description)
  if(WIN32)
    set(PLUGIN_NAME ${name})
    set(PLUGIN_DESCRIPTION "${description}")
    set(PLUGIN_FILE_NAME ${name}${PLUGIN_SUFFIX})
    configure_file(${PROJECT_SOURCE_DIR}/release/version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  endif()
  if(PLUGIN_STRIP)
    # The debug file keeps every symbol and the debug sections; the shipped file
    # names it in a debug link (its file name only) for debuggers and crash tools.
    set(file $<TARGET_FILE:${name}>)
    set(debug_file ${PLUGIN_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${name}>.debug)
    # objcopy writes a PE file with the current time in its header, or with
    # SOURCE_DATE_EPOCH: 0 keeps the "no time" that the linker left.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PLUGIN_SYMBOLS_DIR}
      COMMAND ${objcopy} --only-keep-debug ${file} ${debug_file}
      COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug_file} ${file}
      COMMENT "Stripping ${name}, symbols in ${debug_file}"
      VERBATIM)
  endif()
endfunction()

# The texts beside the plug-ins, with the target's line endings.
set(dist_texts ${PLUGIN_DIST_DIR}/README.txt ${PLUGIN_DIST_DIR}/LICENSE.txt
               ${PLUGIN_DIST_DIR}/zlib-LICENSE.txt ${PLUGIN_DIST_DIR}/libdeflate-LICENSE.txt
               ${PLUGIN_DIST_DIR}/libzip-LICENSE.txt ${PLUGIN_DIST_DIR}/mbedtls-LICENSE.txt
               ${PLUGIN_DIST_DIR}/bzip2-LICENSE.txt ${PLUGIN_DIST_DIR}/liblzma-LICENSE.txt)
set(dist_text_script ${PROJECT_SOURCE_DIR}/cmake/dist_text.cmake)
# The README beside the plug-ins names each library whose <name>-LICENSE.txt is
# among the texts. The reference ships for its users, as it stands but for that:
# the README's part before "## Developing", the pages of docs/ but the developer
# pages that part links, in a folder docs/ (their links to each other and to
# ../README.md and ../CHANGELOG.md hold there), and the changelog. A link to a
# developer page keeps its text and loses the link, which would lead nowhere.
set(PLUGIN_DEVELOPER_PAGES developing.md architecture.md)
set(licensed_libraries "")
foreach(text IN LISTS dist_texts)
  get_filename_component(text ${text} NAME)
  if(text MATCHES "^(.+)-LICENSE\\.txt$")
    list(APPEND licensed_libraries ${CMAKE_MATCH_1})
  endif()
endforeach()
list(JOIN licensed_libraries "," licensed_libraries)
file(GLOB reference_pages RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(page IN LISTS PLUGIN_DEVELOPER_PAGES)
  list(REMOVE_ITEM reference_pages docs/${page})
endforeach()
list(JOIN PLUGIN_DEVELOPER_PAGES "," unshipped_pages)
set(reference_sources ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(reference_texts ${PLUGIN_DIST_DIR}/README.md ${PLUGIN_DIST_DIR}/CHANGELOG.md)
foreach(page IN LISTS reference_pages)
  list(APPEND reference_sources ${PROJECT_SOURCE_DIR}/${page})
  list(APPEND reference_texts ${PLUGIN_DIST_DIR}/${page})
endforeach()
add_custom_command(OUTPUT ${dist_texts} ${reference_texts}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/release/README.txt.in
          -DOUT=${PLUGIN_DIST_DIR}/README.txt -DCRLF=${dist_crlf}
          -DFEATURES=${PROJECT_SOURCE_DIR}/README.md -DLICENCES=${licensed_libraries}
          -DPLUGIN_TARGET=${PLUGIN_TARGET}
          -DPROJECT_VERSION=${PROJECT_VERSION} -DPLUGIN_PLATFORM=${PLUGIN_PLATFORM}
          -DPLUGIN_HOST=${PLUGIN_HOST} -DPLUGIN_IDE=${PLUGIN_IDE} -DPLUGIN_HOSTS=${PLUGIN_HOSTS}
          -DPLUGIN_SUFFIX=${PLUGIN_SUFFIX} -DPLUGIN_ZLIB_VERSION=${PLUGIN_ZLIB_VERSION}
          -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${PLUGIN_DIST_DIR}/LICENSE.txt
          -DCRLF=${dist_crlf} -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DZLIB_COPYRIGHT=${PLUGIN_ZLIB_COPYRIGHT}
          -DZLIB_PACKAGE=${zlib_package_version} -DOUT=${PLUGIN_DIST_DIR}/zlib-LICENSE.txt
          -DCRLF=${dist_crlf} -P ${dist_text_script}
  # libdeflate's own licence text, from its Debian source package.
  COMMAND ${CMAKE_COMMAND} -DIN=${LIBDEFLATE_SOURCE_DIR}/COPYING
          -DOUT=${PLUGIN_DIST_DIR}/libdeflate-LICENSE.txt -DCRLF=${dist_crlf} -P ${dist_text_script}
  # libzip's own licence text, from its Debian source package.
  COMMAND ${CMAKE_COMMAND} -DIN=${LIBZIP_SOURCE_DIR}/LICENSE
          -DOUT=${PLUGIN_DIST_DIR}/libzip-LICENSE.txt -DCRLF=${dist_crlf} -P ${dist_text_script}
  # mbed TLS's (the Apache License 2.0; it has no NOTICE file), bzip2's and
  # liblzma's (public domain, as xz-utils' COPYING says), from their Debian source
  # packages.
  COMMAND ${CMAKE_COMMAND} -DIN=${MBEDTLS_SOURCE_DIR}/LICENSE
          -DOUT=${PLUGIN_DIST_DIR}/mbedtls-LICENSE.txt -DCRLF=${dist_crlf} -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN=${BZIP2_SOURCE_DIR}/LICENSE
          -DOUT=${PLUGIN_DIST_DIR}/bzip2-LICENSE.txt -DCRLF=${dist_crlf} -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN=${XZ_SOURCE_DIR}/COPYING
          -DOUT=${PLUGIN_DIST_DIR}/liblzma-LICENSE.txt -DCRLF=${dist_crlf} -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PLUGIN_DIST_DIR}/README.md
          -DAS_IS=ON -DUSER_PART=ON -DUNSHIPPED=${unshipped_pages} -DCRLF=${dist_crlf}
          -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUT=${PLUGIN_DIST_DIR}/CHANGELOG.md -DAS_IS=ON -DUNSHIPPED=${unshipped_pages}
          -DCRLF=${dist_crlf} -P ${dist_text_script}
  COMMAND ${CMAKE_COMMAND} -DIN_DIR=${PROJECT_SOURCE_DIR}/docs -DOUT_DIR=${PLUGIN_DIST_DIR}/docs
          -DSKIP=${unshipped_pages} -DUNSHIPPED=${unshipped_pages} -DCRLF=${dist_crlf}
          -P ${dist_text_script}
  DEPENDS ${dist_text_script} ${PROJECT_SOURCE_DIR}/release/README.txt.in
          ${PROJECT_SOURCE_DIR}/LICENSE ${PLUGIN_ZLIB_COPYRIGHT} ${LIBDEFLATE_SOURCE_DIR}/COPYING
          ${LIBZIP_SOURCE_DIR}/LICENSE ${MBEDTLS_SOURCE_DIR}/LICENSE ${BZIP2_SOURCE_DIR}/LICENSE
          ${XZ_SOURCE_DIR}/COPYING ${reference_sources}
  COMMENT "Writing README.txt, the licence texts and the reference into ${PLUGIN_DIST_DIR}"
  VERBATIM)
add_custom_target(dist_texts ALL DEPENDS ${dist_texts} ${reference_texts})
