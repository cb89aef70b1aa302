# Every operation and every result code that attrclient.h declares appears in
# docs/api.md, written as code (`Name`).
#
#   cmake -DHEADER=include/attrclient/attrclient.h -DDOC=docs/api.md -P check_api_doc.cmake
file(READ ${HEADER} header)
file(READ ${DOC} doc)

string(REGEX MATCHALL "ATTR_CALL[ *]*[A-Za-z0-9_]+\\(" operations "${header}")
string(REGEX MATCHALL "#define ATTR_[SE]_[A-Z_]+" codes "${header}")
set(names "")
foreach(match IN LISTS operations codes)
  string(REGEX REPLACE "^(ATTR_CALL[ *]*|#define )" "" name "${match}")
  string(REGEX REPLACE "\\($" "" name "${name}")
  list(APPEND names ${name})
endforeach()
list(APPEND names GetFactory GetObjectCount)
list(REMOVE_DUPLICATES names)

set(missing "")
foreach(name IN LISTS names)
  string(FIND "${doc}" "`${name}`" at)
  if(at EQUAL -1)
    list(APPEND missing ${name})
  endif()
endforeach()
list(LENGTH names count)
if(count LESS 60)
  message(FATAL_ERROR "only ${count} names found in ${HEADER}: the patterns no longer fit the header")
endif()
if(missing)
  message(FATAL_ERROR "not in ${DOC}: ${missing}")
endif()
message("all ${count} operations and result codes of the header are in ${DOC}")
