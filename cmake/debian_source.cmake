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
