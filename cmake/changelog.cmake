# cmake -DSOURCE=changelog -DVERSION_FILE=build_version.txt -DOUTPUT=changelog.gz -P changelog.cmake
#
# The package's changelog: the source's entries, and before them, when the
# build's version (in its Debian form) is not the latest entry's, one entry
# for this build with the latest entry's trailer. Written compressed
# (gzip -9n, no name or time stamp) only when it changes.
file(READ "${SOURCE}" text)
file(READ "${VERSION_FILE}" version)
string(STRIP "${version}" version)
string(REPLACE "-" "+" version "${version}")
string(REGEX MATCH "^([^ ]+) \\(([^)]+)\\) ([^;]+); urgency=[a-z]+" head "${text}")
set(package "${CMAKE_MATCH_1}")
set(latest "${CMAKE_MATCH_2}")
set(distribution "${CMAKE_MATCH_3}")
string(REGEX MATCH "\n -- [^\n]+" trailer "${text}")
if(NOT version STREQUAL latest)
  # Dated when it is built (SOURCE_DATE_EPOCH, when set, fixes it).
  string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(REGEX REPLACE ">  .*$" ">  ${now}" trailer "${trailer}")
  set(text "${package} (${version}) ${distribution}; urgency=medium

  * Development build ${version}, after ${latest}.
${trailer}

${text}")
endif()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
set(plain "${dir}/changelog")
set(old "")
if(EXISTS "${plain}")
  file(READ "${plain}" old)
endif()
if(NOT old STREQUAL text OR NOT EXISTS "${OUTPUT}")
  file(WRITE "${plain}" "${text}")
  execute_process(COMMAND gzip -9nc "${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${plain}: ${rc}")
  endif()
endif()
