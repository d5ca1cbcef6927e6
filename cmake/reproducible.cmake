# The same source gives the same bytes, whatever folder it is built in and
# whenever: included before any library is defined, so that everything this
# build compiles (the plug-ins, the libraries it builds from Debian's source
# packages, the test programs) takes these flags.
#
# The debug information names every file relative to the source folder
# (presspack/gzip_file.cpp, build/<target>/..., or build/... for a build folder
# elsewhere, and so the fetched Debian source packages under build/ too), with
# the compiler's own folder, the build folder where it runs, as ".". A stripped
# plug-in's debug link carries a checksum of its debug file and an ELF build id
# is a hash of the linked file, so both then agree between builds. GCC tries the
# last map first and clang the longest: either way the build folder's files
# come before the build folder itself, and both before the source folder's.
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE binary_dir_inside)
if(binary_dir_inside)
  file(RELATIVE_PATH binary_dir_name "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
else()
  set(binary_dir_name build)
endif()
set(reproducible_maps
  "${CMAKE_SOURCE_DIR}=."
  "${CMAKE_SOURCE_DIR}/="
  "${CMAKE_BINARY_DIR}=."
  "${CMAKE_BINARY_DIR}/=${binary_dir_name}/")
foreach(map IN LISTS reproducible_maps)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>)
endforeach()

# A PE file's header carries a link time unless the linker is told to leave it
# out; Windows reads it only for bound imports, which these DLLs do not have.
# The linker's automatic image base is a hash of the output file's path as it
# is given, folder and all, so it is turned off: the DLLs take the linker's
# fixed default base, and Windows places them anywhere anyway (they are marked
# for address space layout randomisation and keep their relocations).
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp -Wl,--disable-auto-image-base)
endif()
