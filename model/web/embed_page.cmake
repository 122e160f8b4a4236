# Writes the map page as a C++ header: the page template with Leaflet's style sheet, the page's
# style sheet, Leaflet, the palette and the page scripts (Chart.js among them) put in place. Run with -DTEMPLATE=
# -DCSS= -DPALETTE= -DSCRIPTS="a.js|b.js" (in order) -DLEAFLET_JS= -DLEAFLET_CSS= -DOUTPUT=.
cmake_minimum_required(VERSION 3.25)
set(DELIMITER "KV_MAP_PAGE")

function(read_clean var file)
  file(READ ${file} text)
  # A source-map reference would make the browser ask the model for a file it does not serve.
  string(REGEX REPLACE "\n[/][/]# sourceMappingURL=[^\n]*" "\n" text "${text}")
  string(REGEX REPLACE "/[*]# sourceMappingURL=[^*]*[*]/" "" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(refuse text pattern what)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${pattern}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${what} contains \"${pattern}\" and cannot be inlined")
  endif()
endfunction()

read_clean(page ${TEMPLATE})
read_clean(pageCss ${CSS})
read_clean(leafletJs ${LEAFLET_JS})
read_clean(leafletCss ${LEAFLET_CSS})
file(READ ${PALETTE} palette)
refuse("${leafletJs}" "</script" "${LEAFLET_JS}")
refuse("${palette}" "</script" "${PALETTE}")
refuse("${leafletCss}" "</style" "${LEAFLET_CSS}")
refuse("${pageCss}" "</style" "${CSS}")

# Each script in an element of its own, so that each keeps its own strict mode and an error
# in one is reported with its own line numbers.
set(scripts "<script>\nwindow.KV_PALETTE = ${palette};\n</script>\n")
string(REPLACE "|" ";" scriptList "${SCRIPTS}")
foreach(file IN LISTS scriptList)
  read_clean(script ${file})
  refuse("${script}" "</script" "${file}")
  string(APPEND scripts "<script>\n${script}</script>\n")
endforeach()

string(REPLACE "/*@LEAFLET_CSS@*/" "${leafletCss}" page "${page}")
string(REPLACE "/*@MAP_CSS@*/" "${pageCss}" page "${page}")
string(REPLACE "/*@LEAFLET_JS@*/" "${leafletJs}" page "${page}")
string(REPLACE "<!--@MAP_SCRIPTS@-->\n" "${scripts}" page "${page}")
string(FIND "${page}" ")${DELIMITER}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "the map page contains the literal's delimiter")
endif()

file(WRITE ${OUTPUT}.tmp
  "// The live map page, generated at build time from model/web, Leaflet and Chart.js; do not "
  "edit.\n"
  "#pragma once\n\n"
  "inline constexpr const char MAP_HTML[] = R\"${DELIMITER}(${page})${DELIMITER}\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
