# Writes one text file of the dist folder, run at build time with cmake -P:
#   -DIN=<template> -DOUT=<file>: IN with its @VARIABLES@ replaced from the
#       -D definitions given; with -DFEATURES=<README.md> -DLICENCES=<names>
#       also from three made here: PLUGIN_OFFERS, the README's paragraphs on
#       what the plug-ins offer, as plain text, and PLUGIN_LICENCE_FILES and
#       PLUGIN_LICENCE_TERMS, from the names (comma-separated) of the libraries
#       whose <name>-LICENSE.txt ships;
#   -DIN=<file> -DOUT=<file> -DAS_IS=ON: IN as it stands;
#   -DIN_DIR=<folder> -DOUT_DIR=<folder>: every *.md of IN_DIR as it stands, into
#       OUT_DIR made anew;
#   -DZLIB_COPYRIGHT=<file> -DZLIB_PACKAGE=<name> -DOUT=<file>: the licence notice
#       of the zlib linked into Presspack, taken from the copyright file that
#       Debian's zlib package installs: the copyright lines of its "Files: *"
#       paragraph and its Zlib licence text.
# -DCRLF=ON gives Windows line endings.
cmake_minimum_required(VERSION 3.25)

if(DEFINED ZLIB_COPYRIGHT)
  file(READ "${ZLIB_COPYRIGHT}" copyright)
  # Paragraphs are separated by blank lines; a field continues on lines that
  # begin with a space, where a lone "." stands for an empty line.
  string(REPLACE ";" "<semicolon>" copyright "${copyright}")
  string(REGEX REPLACE "\n([ \t]*\n)+" "\n<paragraph>\n" copyright "${copyright}")
  string(REPLACE "\n" ";" lines "${copyright}")
  set(section "")
  set(holders "")
  set(licence "")
  set(at_start ON)
  foreach(line IN LISTS lines)
    if(line STREQUAL "<paragraph>")
      set(at_start ON)
      set(section "")
      continue()
    endif()
    if(at_start)
      set(at_start OFF)
      if(line STREQUAL "Files: *")
        set(section files)
      elseif(line STREQUAL "License: Zlib")
        set(section licence)
      endif()
      continue()
    endif()
    if(section STREQUAL "files")
      if(line MATCHES "^Copyright: *(.*)$")
        set(field copyright)
        string(APPEND holders "Copyright (C) ${CMAKE_MATCH_1}\n")
      elseif(line MATCHES "^ +(.*)$" AND field STREQUAL "copyright")
        string(APPEND holders "Copyright (C) ${CMAKE_MATCH_1}\n")
      else()
        set(field "")
      endif()
    elseif(section STREQUAL "licence" AND line MATCHES "^ (.*)$")
      if(CMAKE_MATCH_1 STREQUAL ".")
        string(APPEND licence "\n")
      else()
        string(APPEND licence "${CMAKE_MATCH_1}\n")
      endif()
    endif()
  endforeach()
  if(holders STREQUAL "" OR licence STREQUAL "")
    message(FATAL_ERROR "${ZLIB_COPYRIGHT}: no \"Files: *\" copyright or no Zlib licence text found")
  endif()
  set(text "zlib, which Presspack contains, comes with this licence (as Debian's\n"
           "package ${ZLIB_PACKAGE} gives it):\n\n${holders}\n${licence}")
  string(JOIN "" text ${text})
  string(REPLACE "<semicolon>" ";" text "${text}")
elseif(DEFINED IN_DIR)
  file(REMOVE_RECURSE "${OUT_DIR}")
  file(GLOB pages RELATIVE "${IN_DIR}" "${IN_DIR}/*.md")
  foreach(page IN LISTS pages)
    execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${IN_DIR}/${page} -DOUT=${OUT_DIR}/${page}
                            -DAS_IS=ON -DCRLF=${CRLF} -P ${CMAKE_CURRENT_LIST_FILE}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  return()
elseif(AS_IS)
  file(READ "${IN}" text)
elseif(DEFINED FEATURES)
  # The "- **Presspack** ..." and "- **Clickwave** ..." paragraphs of the README,
  # without Markdown, filled to 78 columns.
  file(READ "${FEATURES}" readme)
  string(REPLACE ";" "<semicolon>" readme "${readme}")
  if(NOT readme MATCHES "\n- (\\*\\*Presspack\\*\\*[^#]*)\n\n##")
    message(FATAL_ERROR "${FEATURES}: no paragraph \"- **Presspack** ...\" before the next heading")
  endif()
  string(REGEX REPLACE "[`*]" "" offers "${CMAKE_MATCH_1}")
  string(REPLACE "\n- " "<paragraph>" offers "${offers}")
  string(REGEX REPLACE "\n +" " " offers "${offers}")
  string(REPLACE "<paragraph>" ";" paragraphs "${offers}")
  set(PLUGIN_OFFERS "")
  foreach(paragraph IN LISTS paragraphs)
    string(REPLACE " " ";" words "${paragraph}")
    set(line "")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" width)
      if(line STREQUAL "")
        set(line "${word}")
      elseif(width GREATER 78)
        string(APPEND PLUGIN_OFFERS "${line}\n")
        set(line "${word}")
      else()
        string(APPEND line " ${word}")
      endif()
    endforeach()
    string(APPEND PLUGIN_OFFERS "${line}\n\n")
  endforeach()
  string(STRIP "${PLUGIN_OFFERS}" PLUGIN_OFFERS)
  string(REPLACE "<semicolon>" ";" PLUGIN_OFFERS "${PLUGIN_OFFERS}")

  # One line per library licence, and the list of all licence files.
  string(REPLACE "," ";" libraries "${LICENCES}")
  set(PLUGIN_LICENCE_FILES "")
  set(terms LICENSE.txt)
  foreach(library IN LISTS libraries)
    set(file "${library}-LICENSE.txt")
    string(LENGTH "${file}" width)
    math(EXPR pad "24 - ${width}")
    if(pad LESS 1)
      set(pad 1)
    endif()
    string(REPEAT " " ${pad} spaces)
    string(APPEND PLUGIN_LICENCE_FILES
           "  ${file}${spaces}the licence of ${library}, which Presspack contains\n")
    list(APPEND terms "${file}")
  endforeach()
  string(STRIP "${PLUGIN_LICENCE_FILES}" PLUGIN_LICENCE_FILES)
  set(PLUGIN_LICENCE_FILES "  ${PLUGIN_LICENCE_FILES}")
  list(POP_BACK terms last)
  list(JOIN terms ", " PLUGIN_LICENCE_TERMS)
  string(APPEND PLUGIN_LICENCE_TERMS " and ${last}")

  file(READ "${IN}" text)
  string(CONFIGURE "${text}" text @ONLY)
else()
  file(READ "${IN}" text)
  string(CONFIGURE "${text}" text @ONLY)
endif()

string(REPLACE "\r\n" "\n" text "${text}")
if(CRLF)
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
