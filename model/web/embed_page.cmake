# Writes the map page as a C++ header: the page template with Leaflet's style sheet, Leaflet,
# Chart.js and the page scripts put in place. Run with -DTEMPLATE= -DSCRIPT= -DLEAFLET_JS=
# -DLEAFLET_CSS= -DCHART_JS= -DSERIES_SCRIPT= -DOUTPUT=.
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
read_clean(script ${SCRIPT})
read_clean(leafletJs ${LEAFLET_JS})
read_clean(leafletCss ${LEAFLET_CSS})
read_clean(chartJs ${CHART_JS})
read_clean(seriesScript ${SERIES_SCRIPT})
refuse("${leafletJs}" "</script" "${LEAFLET_JS}")
refuse("${script}" "</script" "${SCRIPT}")
refuse("${leafletCss}" "</style" "${LEAFLET_CSS}")
refuse("${chartJs}" "</script" "${CHART_JS}")
refuse("${seriesScript}" "</script" "${SERIES_SCRIPT}")

string(REPLACE "/*@LEAFLET_CSS@*/" "${leafletCss}" page "${page}")
string(REPLACE "/*@LEAFLET_JS@*/" "${leafletJs}" page "${page}")
string(REPLACE "/*@MAP_JS@*/" "${script}" page "${page}")
string(REPLACE "/*@CHART_JS@*/" "${chartJs}" page "${page}")
string(REPLACE "/*@SERIES_JS@*/" "${seriesScript}" page "${page}")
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
