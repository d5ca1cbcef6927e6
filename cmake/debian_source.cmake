# debian_source(<name> <debian version> <out var>): the folder of a Debian source
# package, fetched and unpacked under build/debian-sources the first time any
# build asks for it (scripts/debian-source.sh says how), shared by every target.
function(debian_source name version out_var)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh ${name} ${version}
            ${PROJECT_SOURCE_DIR}/build/debian-sources
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE log
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "Debian source package ${name} ${version} could not be had:\n${log}")
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

# debian_source_edit(<file> <regex> <replacement> <times>): one edit of a copied
# source file, which must match exactly <times> times, so that a changed source
# stops the build instead of silently building without the edit.
function(debian_source_edit path regex replacement times)
  file(READ ${path} text)
  string(REGEX REPLACE "${regex}" "@debian_source_edit@" marked "${text}")
  string(REGEX MATCHALL "@debian_source_edit@" found "${marked}")
  list(LENGTH found count)
  if(NOT count EQUAL times)
    message(FATAL_ERROR "${path}: expected ${times} match(es) of '${regex}', found ${count}")
  endif()
  string(REGEX REPLACE "${regex}" "${replacement}" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

# debian_source_stage(<edited folder> <compiled folder>): the edited sources (and
# their sub-folders) copied to the folder they are compiled in, only where they differ, so a changed edit
# recompiles what it touches, also an edit taken away (file(COPY) keeps the
# tarball's old file times, which would hide that from the build).
function(debian_source_stage edited compiled)
  file(GLOB_RECURSE files RELATIVE ${edited} ${edited}/*)
  foreach(file IN LISTS files)
    get_filename_component(folder ${compiled}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${edited}/${file} ${compiled}/${file} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()
