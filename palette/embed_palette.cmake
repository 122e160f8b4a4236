# Writes the palette as a C++ header of constants. Run with -DINPUT=palette.json -DOUTPUT=.
cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} json)

function(colour_entry var key)
  string(JSON value GET "${json}" ${key})
  if(NOT value MATCHES "^#[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "${INPUT}: \"${key}\" is not a colour #rrggbb: ${value}")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

string(JSON groupCount LENGTH "${json}" groups)
math(EXPR last "${groupCount} - 1")
set(groups "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" groups ${i} name)
  string(JSON mobile GET "${json}" groups ${i} mobile)
  string(JSON static GET "${json}" groups ${i} static)
  string(JSON server GET "${json}" groups ${i} server)
  colour_entry(colour "groups;${i};colour")
  string(APPEND groups
    "    {\"${name}\", \"${colour}\", \"${mobile}\", \"${static}\", \"${server}\"},\n")
endforeach()

set(constants "")
foreach(key static server other outline link linkCasing playground)
  colour_entry(colour ${key})
  string(TOUPPER "${key}" upper)
  string(APPEND constants "inline constexpr const char* ${upper}_COLOUR = \"${colour}\";\n")
endforeach()
string(JSON rangeOpacity GET "${json}" rangeOpacity)

file(WRITE ${OUTPUT}.tmp
"// The views' colours, generated at build time from palette/palette.json; do not edit.
#pragma once

namespace palette {

struct Group {
    const char* name;
    const char* colour;
    const char* mobile;      // module name of the group's walking nodes
    const char* staticNode;  // module name of its static node
    const char* server;      // module name of the server that feeds it
};

inline constexpr Group GROUPS[] = {
${groups}};

${constants}inline constexpr double RANGE_OPACITY = ${rangeOpacity};

}  // namespace palette
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
