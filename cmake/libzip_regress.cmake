# libzip's own regression suite (the regress/ folder of its Debian source package,
# run by its Perl NiHTest.pm) against libzip as this build compiles it for the
# plug-in: its test programs are built with the target's compiler and linked with
# libzip_static and zlib_static (and through libzip_static the mbed TLS, bzip2 and
# liblzma it is built with), and the CTest entry libzip_regress runs every case
# (tests/libzip_regress.sh says which cannot run here and why). Linux targets only:
# the suite runs its programs through Perl, which a Windows program under Wine
# cannot be driven by here. libzip_methods, below, runs on every target: on the
# Windows ones with ziptool_regress under Wine.
set(regress_src ${LIBZIP_SOURCE_DIR}/regress)
set(regress_dir ${CMAKE_CURRENT_BINARY_DIR}/libzip-regress)
file(MAKE_DIRECTORY ${regress_dir})

# The programs the cases run, as libzip's regress/CMakeLists.txt lists them, and
# zipcmp from its src/ folder, which compares the archives a case leaves.
if(WIN32)
  set(regress_programs ziptool_regress)
else()
  set(regress_programs add_from_filep can_clone_file fopen_unchanged fseek fuzz_main
      nonrandomopentest fread tryopen hole ziptool_regress)
endif()
# zlib_static leaves crc32 and adler32 to the plug-in; the programs get zlib's own.
set(regress_checksums ${PROJECT_SOURCE_DIR}/tests/libzip_regress_checksums.c)
foreach(program IN LISTS regress_programs)
  add_executable(libzip_regress_${program} ${regress_src}/${program}.c ${regress_checksums})
  set_target_properties(libzip_regress_${program} PROPERTIES
    OUTPUT_NAME ${program} RUNTIME_OUTPUT_DIRECTORY ${regress_dir})
  target_link_libraries(libzip_regress_${program} PRIVATE libzip_static zlib_static)
  target_compile_options(libzip_regress_${program} PRIVATE -w)
  if(WIN32)
    # As the test programs: nothing of the toolchain's DLLs needed under Wine (the
    # Deflate64 decoder in libzip_static is C++ and would want libgcc's).
    target_link_options(libzip_regress_${program} PRIVATE -static)
  endif()
  list(APPEND regress_targets libzip_regress_${program})
endforeach()
foreach(program hole ziptool_regress)
  if(TARGET libzip_regress_${program})
    target_sources(libzip_regress_${program} PRIVATE ${regress_src}/source_hole.c)
  endif()
endforeach()
# ziptool_regress includes the ziptool of src/, here with its name "lzma" for method
# 14 taken again (libzip left it out with its own LZMA code, which wrote the .lzma
# file format; the build's own framing is the zip method's), so that libzip_methods
# can write LZMA entries. Copied and edited afresh at every configure, as the library.
set(ziptool_edited ${CMAKE_BINARY_DIR}/libzip-src-edited)
set(ziptool_src ${CMAKE_BINARY_DIR}/libzip-src)
file(REMOVE_RECURSE ${ziptool_edited})
file(COPY ${LIBZIP_SOURCE_DIR}/src/ziptool.c DESTINATION ${ziptool_edited})
debian_source_edit(${ziptool_edited}/ziptool.c
  "/\\*  Disabled - because 7z isn't able to unpack ZIP\\+LZMA ZIP\\+LZMA2\n[^\n]*\n\n(    else if \\(strcasecmp\\(arg, \"lzma\"\\) == 0\\)\n      return ZIP_CM_LZMA;\n)[^*]*\\*/\n"
  "\\1" 1)
debian_source_stage(${ziptool_edited} ${ziptool_src})
target_include_directories(libzip_regress_ziptool_regress PRIVATE ${ziptool_src})
add_custom_target(libzip_regress_programs ALL DEPENDS ${regress_targets})

# The methods and encryption built in (bzip2, XZ, WinZip AES, PKWARE), through
# ziptool_regress, against 7-Zip, Info-ZIP and CPython, with the XZ decoder's memory
# limit and the errors of damaged entries (tests/libzip_methods.py).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(methods_runner --run ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
add_test(NAME libzip_methods
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/libzip_methods.py ${methods_runner}
          $<TARGET_FILE:libzip_regress_ziptool_regress> ${regress_dir}/methods)
set_tests_properties(libzip_methods PROPERTIES TIMEOUT 300
                     ENVIRONMENT "${PLUGIN_TEST_ENVIRONMENT}")
if(WIN32)
  return()
endif()

add_executable(libzip_regress_zipcmp ${LIBZIP_SOURCE_DIR}/src/zipcmp.c ${regress_checksums})
set_target_properties(libzip_regress_zipcmp PROPERTIES
  OUTPUT_NAME zipcmp RUNTIME_OUTPUT_DIRECTORY ${regress_dir})
target_link_libraries(libzip_regress_zipcmp PRIVATE libzip_static zlib_static)
target_compile_options(libzip_regress_zipcmp PRIVATE -w)
# ziptool itself, which one case runs as ../src/ziptool.
add_executable(libzip_regress_ziptool ${ziptool_src}/ziptool.c ${regress_checksums})
set_target_properties(libzip_regress_ziptool PROPERTIES
  OUTPUT_NAME ziptool RUNTIME_OUTPUT_DIRECTORY ${regress_dir}/src)
target_link_libraries(libzip_regress_ziptool PRIVATE libzip_static zlib_static)
target_compile_options(libzip_regress_ziptool PRIVATE -w)
add_dependencies(libzip_regress_programs libzip_regress_zipcmp libzip_regress_ziptool)

# NiHTest's runner, as libzip's CMake writes it, with the folders filled in; its
# config.h (for the features that cases ask for) is this build's.
set(abs_srcdir ${regress_src})
set(srcdir ${regress_src})
set(top_builddir ${libzip_generated})
configure_file(${regress_src}/runtest.in ${regress_dir}/runtest @ONLY)

add_test(NAME libzip_regress
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/libzip_regress.sh ${regress_src} ${regress_dir})
set_tests_properties(libzip_regress PROPERTIES TIMEOUT 300 ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/libzip_regress_lsan.supp")

