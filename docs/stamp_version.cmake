# cmake -DINPUT=page -DOUTPUT=page -DVERSION=x.y -P stamp_version.cmake
# Writes the man page with "client VERSION" as the source of its .TH line.
file(READ "${INPUT}" page)
set(title_line "^(\\.TH [^ \n]+ 1 \"[^\"\n]*\" \"client )[^\"\n]*\"")
if(NOT page MATCHES "${title_line}")
  message(FATAL_ERROR "${INPUT}: the first line is not .TH NAME 1 \"date\" \"client version\"")
endif()
string(REGEX REPLACE "${title_line}" "\\1${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
