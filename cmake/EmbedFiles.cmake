# Run as a script (cmake -P) at build time: turns the files listed in
# EMBED_FILES (separated by '|') into one C++ source defining the table that
# server/web/web_assets.h declares. Each file is served under its own name.
#   cmake -DEMBED_OUTPUT=out.cpp -DEMBED_FILES="a.html|b.js" -P EmbedFiles.cmake
cmake_policy(VERSION 3.20)
string(REPLACE "|" ";" files "${EMBED_FILES}")

# Base64 of a digest given as hex digits, as a content security policy's
# hash source spells it.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(i 0)
  while(i LESS length)
    math(EXPR left "${length} - ${i}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${i} ${left} chunk)
    # Three bytes make four characters; a short last group is padded with zero
    # bits and its missing characters become '='.
    math(EXPR digits "${left} / 2 + 1")
    string(APPEND chunk "000000")
    string(SUBSTRING "${chunk}" 0 6 chunk)
    math(EXPR value "0x${chunk}")
    foreach(shift 18 12 6 0)
      if(digits GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
      else()
        string(APPEND result "=")
      endif()
      math(EXPR digits "${digits} - 1")
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The hash sources of index.html's inline scripts (those written <script>
# without attributes), so the page's policy lets exactly them run.
set(script_hashes "")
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
  if(name STREQUAL "index.html")
    file(READ "${file}" page)
    while(TRUE)
      string(FIND "${page}" "<script>" open)
      if(open EQUAL -1)
        break()
      endif()
      math(EXPR body "${open} + 8")
      string(SUBSTRING "${page}" ${body} -1 page)
      string(FIND "${page}" "</script>" close)
      if(close EQUAL -1)
        message(FATAL_ERROR "${file}: an inline script is not closed")
      endif()
      string(SUBSTRING "${page}" 0 ${close} script)
      string(SHA256 digest "${script}")
      hex_to_base64("${digest}" digest64)
      string(APPEND script_hashes " 'sha256-${digest64}'")
      string(SUBSTRING "${page}" ${close} -1 page)
    endwhile()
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

std::string_view page_inline_script_sources() { return \"${script_hashes}\"; }

const WebAsset* find_web_asset(std::string_view name) {
  for (const WebAsset& asset : kAssets)
    if (asset.data && asset.name == name) return &asset;
  return nullptr;
}
")
file(COPY_FILE "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${EMBED_OUTPUT}.tmp")
