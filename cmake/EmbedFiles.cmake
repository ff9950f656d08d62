# Run as a script (cmake -P) at build time: turns the files listed in
# EMBED_FILES (separated by '|') into one C++ source defining the table that
# server/web/web_assets.h declares. Each file is served under its own name.
#   cmake -DEMBED_OUTPUT=out.cpp -DEMBED_FILES="a.html|b.js" -P EmbedFiles.cmake
string(REPLACE "|" ";" files "${EMBED_FILES}")
set(arrays "")
set(rows "")
set(n 0)
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".json" OR ext STREQUAL ".webmanifest")
    set(type "application/json")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the literal into lines so compilers and editors stay happy.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "static const unsigned char kAsset${n}[] = {\n${bytes}0x00};\n")
  string(APPEND rows "  {\"${name}\", \"${type}\", kAsset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${EMBED_OUTPUT}.tmp" "// Generated from the page's files; edit those, not this.
#include \"web_assets.h\"

${arrays}
// The last row only keeps the table from being empty.
static const WebAsset kAssets[] = {
${rows}  {\"\", \"\", nullptr, 0},
};

const WebAsset* find_web_asset(std::string_view name) {
  for (const WebAsset& asset : kAssets)
    if (asset.data && asset.name == name) return &asset;
  return nullptr;
}
")
file(COPY_FILE "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${EMBED_OUTPUT}.tmp")
