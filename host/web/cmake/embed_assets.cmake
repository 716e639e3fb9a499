# Turns the page's files into one C++ source, so that panelhost serves them itself.
# Called as: cmake -DOUTPUT=<file.cpp> -DBASE=<dir> -DFILES=<a;b;...> -P embed_assets.cmake
cmake_minimum_required(VERSION 3.25)

function(mime_type_of path out)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(body "// Generated from host/web/static at build time; edit those files instead.\n")
string(APPEND body "#include \"panelhost/web_assets.h\"\n\n#include <cstring>\n\nnamespace panelhost {\nnamespace {\n\n")
set(table "")
set(n 0)
list(SORT FILES)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel "${BASE}" "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twenty bytes a line keeps the generated file readable in a diff tool.
  string(REGEX REPLACE "((0x..,){20})" "\\1\n  " bytes "${bytes}")
  mime_type_of("${rel}" type)
  string(APPEND body "const unsigned char asset${n}[] = {\n  ${bytes}0x00};\n\n")
  string(APPEND table "    {\"/${rel}\", \"${type}\", asset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "const web_asset assets[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body [=[
const web_asset* findWebAsset(const std::string& path) {
  for (const web_asset& asset : assets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace panelhost
]=])

# Only touch the output when it changes, so that an unchanged page rebuilds nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL body)
  file(WRITE "${OUTPUT}" "${body}")
endif()
