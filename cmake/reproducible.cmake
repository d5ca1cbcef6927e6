# The same source gives the same bytes, whatever folder it is built in and
# whenever: included before any library is defined, so that everything this
# build compiles (the plug-ins, the libraries it builds from Debian's source
# packages, the test programs) takes these flags.
#
# The debug information names source files relative to the source folder, and
# the build folder relative to it or as "build" when it lies elsewhere; the
# fetched Debian source packages lie under the source folder's build/ and follow
# the first map. A stripped plug-in's debug link carries a checksum of its debug
# file and an ELF build id is a hash of the linked file, so both then agree
# between builds too. GCC tries the last map first and clang the longest, so
# the folder inside the other comes last.
set(reproducible_maps "${CMAKE_SOURCE_DIR}=.")
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE binary_dir_inside)
if(NOT binary_dir_inside)
  list(APPEND reproducible_maps "${CMAKE_BINARY_DIR}=build")
endif()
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
