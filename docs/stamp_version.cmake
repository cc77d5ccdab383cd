# cmake -DINPUT=page -DOUTPUT=page -DVERSION=x.y -P stamp_version.cmake
# Writes the man page with "NAME VERSION" as the source of its .TH line, as
# in .TH CLIENT 1 "date" "client 1.0".
file(READ "${INPUT}" page)
set(title_line "^(\\.TH [^ \"\n]+ [1-9][^ \"\n]* \"[^\"\n]*\" \"[^ \"\n]+ )[^\"\n]*\"")
if(NOT page MATCHES "${title_line}")
  message(FATAL_ERROR "${INPUT}: the first line is not .TH TITLE SECTION \"date\" \"name version\"")
endif()
string(REGEX REPLACE "${title_line}" "\\1${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
