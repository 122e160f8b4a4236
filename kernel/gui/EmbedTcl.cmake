# Turns the Tcl files of the window into one C++ source, so the program needs no script files
# at run time. Called as: cmake -DOUTPUT=file.cc -DINPUTS="a.tcl;b.tcl" -P EmbedTcl.cmake
set(body "")
set(entries "")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(name ${input} NAME)
  string(APPEND body "constexpr char kFile${index}[] = {${bytes}};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(kFile${index}, sizeof(kFile${index}))},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated at build time from the window's Tcl files; do not edit.
#include \"gui/EmbeddedTcl.h\"

namespace {
${body}}  // namespace

std::span<const EmbeddedTcl::File> EmbeddedTcl::files() {
    static const File list[] = {
${entries}    };
    return list;
}
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
