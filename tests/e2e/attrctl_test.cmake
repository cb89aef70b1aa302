# attrctl end to end: the built tool run as a user runs it, against a real
# driver, on a file of a fresh folder, each command a process of its own.
#
#   cmake -DATTRCTL=EXE -DCASE=values|definitions|failures -DWORK_DIR=DIR
#         [-DEMULATOR=A|B...] -P attrctl_test.cmake
#
# On POSIX the driver is the builtin device with a fresh ATTRCLIENT_STORE in
# WORK_DIR. EMULATOR ("|" between its words) runs the Windows build under
# Wine, against the kernel driver, which keeps values per announced file (a
# value written by one process is not seen by the next, see
# docs/windows-driver.md); the values case is then skipped.

cmake_minimum_required(VERSION 3.25)

foreach(required ATTRCTL CASE WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "attrctl_test.cmake needs -D${required}=...")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(windows FALSE)
if(EMULATOR)
  set(windows TRUE)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/store)
set(ENV{ATTRCLIENT_STORE} ${WORK_DIR}/store)
unset(ENV{ATTRCLIENT_DEVICE})
unset(ENV{ATTRCLIENT_TRACE})
# The kernel driver keeps its definitions as long as it runs, across tests and
# runs: there each run takes a client name of its own. The builtin device has a
# fresh store, and the default client name is used.
set(client attrctl)
set(client_option "")
if(windows)
  string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz suffix)
  set(client "t-${suffix}")
  set(client_option --client ${client})
endif()

# A relative file name: Wine maps the working folder, not Unix paths.
file(WRITE ${WORK_DIR}/data.txt "some content\n")
set(file data.txt)

# attrctl(EXPECT ARGS...): runs attrctl with ARGS in WORK_DIR, under the run's
# client name unless ARGS name one; fails the test unless it exits with
# EXPECT. Leaves its standard output in `out`, its standard error in `err`.
function(attrctl expect)
  set(option ${client_option})
  if("--client" IN_LIST ARGN)
    set(option "")
  endif()
  execute_process(COMMAND ${emulator} ${ATTRCTL} ${option} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 120)
  string(REPLACE "\r\n" "\n" stdout "${stdout}")
  string(REPLACE "\r\n" "\n" stderr "${stderr}")
  if(NOT status STREQUAL expect)
    message(SEND_ERROR "attrctl ${ARGN}: exit ${status}, expected ${expect}\nstdout:\n${stdout}\nstderr:\n${stderr}")
  endif()
  set(out "${stdout}" PARENT_SCOPE)
  set(err "${stderr}" PARENT_SCOPE)
endfunction()

# expect_equal(WHAT ACTUAL EXPECTED)
function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${what}:\n  got      [${actual}]\n  expected [${expected}]")
  endif()
endfunction()

# expect_match(WHAT TEXT REGEX)
function(expect_match what text regex)
  if(NOT text MATCHES "${regex}")
    message(SEND_ERROR "${what}: [${text}] does not match [${regex}]")
  endif()
endfunction()

# json_get(OUT JSON PATH...): string(JSON GET) that fails the test, not the script.
function(json_get out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    message(SEND_ERROR "JSON ${ARGN}: ${error}\n${json}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# json_length(OUT JSON PATH...): the length of the array at PATH.
function(json_length out json)
  string(JSON value ERROR_VARIABLE error LENGTH "${json}" ${ARGN})
  if(error)
    message(SEND_ERROR "JSON length of ${ARGN}: ${error}\n${json}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# --- values: set, get, list, rm, typed and through JSON ------------------------
if(CASE STREQUAL "values")
  if(windows)
    message("skipped under Wine: the kernel driver keeps values per announced file")
    return()
  endif()

  # Every type, with the edges of each: non-ASCII and empty text, the largest
  # u64 and a hex one, empty and non-empty bytes.
  attrctl(0 set ${file} "title=text:Grüße ☀ x=1" empty=text: size=u64:18446744073709551615
    mask=qword:0x2A blob=hex:00FF7f none=binary:)
  expect_match("set says what it wrote" "${out}" "6 values written")

  attrctl(0 get ${file} title empty size mask blob none)
  expect_equal("get, one value a line in the syntax of set" "${out}"
    "title=text:Grüße ☀ x=1\nempty=text:\nsize=u64:18446744073709551615\nmask=u64:42\nblob=hex:00ff7f\nnone=hex:\n")

  # A value set anew replaces the old one, also with another type.
  attrctl(0 set ${file} mask=text:now-text)
  attrctl(0 --json get ${file} title size mask blob)
  json_length(n "${out}" values)
  expect_equal("JSON values" "${n}" "4")
  json_get(type "${out}" values 0 type)
  json_get(value "${out}" values 0 value)
  expect_equal("JSON text type" "${type}" "text")
  expect_equal("JSON text value" "${value}" "Grüße ☀ x=1")
  json_get(value "${out}" values 1 value)
  expect_equal("JSON u64 value, every digit" "${value}" "18446744073709551615")
  json_get(type "${out}" values 2 type)
  json_get(value "${out}" values 2 value)
  expect_equal("replaced value's type" "${type}" "text")
  expect_equal("replaced value" "${value}" "now-text")
  json_get(value "${out}" values 3 value)
  expect_equal("JSON bytes in hex" "${value}" "00ff7f")
  json_length(missing "${out}" missing)
  expect_equal("JSON missing" "${missing}" "0")

  # Values of another client name are apart.
  attrctl(0 --client other set ${file} title=text:theirs)
  attrctl(0 --client other get ${file} title)
  expect_equal("other client's value" "${out}" "title=text:theirs\n")
  attrctl(1 --client other get ${file} size)
  expect_match("other client does not see ours" "${err}" "no value \"size\" under client name \"other\".*0x80070490 ATTR_E_NOT_FOUND")

  # A missing name among found ones: the found ones printed, exit 1.
  attrctl(1 get ${file} size nothing)
  expect_equal("found value before the missing one" "${out}" "size=u64:18446744073709551615\n")
  expect_match("missing value reported" "${err}" "no value \"nothing\".*0x80070490")
  attrctl(1 --json get ${file} size nothing)
  json_get(missing "${out}" missing 0)
  expect_equal("JSON names the missing value" "${missing}" "nothing")

  # list: the driver names every value; a driver that cannot is answered with
  # the defined names only, and says so.
  attrctl(0 list ${file})
  attrctl(0 --json list ${file})
  json_get(listed_by "${out}" listedBy)
  json_length(n "${out}" values)
  if(listed_by STREQUAL "driver")
    expect_equal("list of every value" "${n}" "6")
  else()
    expect_equal("list without definitions" "${n}" "0")
    expect_match("list says what it cannot show" "${err}" "lists no value names")
    attrctl(0 def create size --type u64 --owner attrctl)
    attrctl(0 list ${file})
    expect_equal("list of the defined value" "${out}" "size=u64:18446744073709551615\n")
  endif()

  # rm: gone for good, the others stay; removing what is not there is no failure.
  attrctl(0 rm ${file} blob none never-set)
  expect_match("rm says what it removed" "${out}" "3 values removed")
  attrctl(1 get ${file} blob)
  attrctl(0 get ${file} size title)
  expect_equal("values after rm" "${out}" "size=u64:18446744073709551615\ntitle=text:Grüße ☀ x=1\n")
  attrctl(0 --client other get ${file} title)
endif()

# --- definitions: create, defs, show plain and checked, set -------------------
if(CASE STREQUAL "definitions")
  attrctl(0 defs)
  expect_match("no definitions yet" "${out}" "no definitions under client name \"${client}\"")

  attrctl(0 def create title --type text --owner ${client} --desc "Title of the document")
  expect_match("create confirms" "${out}" "definition \"title\" created")
  attrctl(0 def create size --type u64 --flags 0x01 --owner ${client})
  attrctl(0 def create secret --type binary --flags 0x02 --owner someone-else --desc "Owner only"
    --provider "acme tools" --provider-flag 1)
  attrctl(0 def create mine --type 2 --flags 2 --owner ${client})
  attrctl(0 def create never --type hex --flags 0x08 --owner ${client})

  attrctl(0 --json defs)
  json_length(n "${out}" definitions)
  expect_equal("definitions listed" "${n}" "5")
  set(names "")
  foreach(i RANGE 4)
    json_get(name "${out}" definitions ${i} name)
    list(APPEND names ${name})
  endforeach()
  expect_equal("in the order they were stored" "${names}" "title;size;secret;mine;never")
  json_get(type "${out}" definitions 1 type)
  expect_equal("type of size" "${type}" "u64")
  json_get(flags "${out}" definitions 2 flags)
  expect_equal("flags of secret" "${flags}" "2")
  attrctl(0 defs)
  expect_match("defs table" "${out}" "NAME +TYPE +FLAGS +OWNER +DESCRIPTION\ntitle +text +0x00 +${client} +Title of the document\n")

  attrctl(0 def show secret)
  expect_equal("def show" "${out}" "name:          secret\ntype:          binary (2)\nflags:         0x02\ndescription:   Owner only\nowner:         someone-else\nprovider:      acme tools\nprovider flag: 1\n")

  # The access rules: 0x02 only for the owner, 0x08 for nobody.
  attrctl(1 def show secret --checked)
  expect_match("refusal names the code" "${err}" "OpenDefinitionWithAccessCheck failed: 0x80070005 ATTR_E_ACCESS_DENIED")
  attrctl(1 --json def show secret --checked)
  json_get(code "${out}" error code)
  json_get(name "${out}" error name)
  expect_equal("JSON error code" "${code}" "0x80070005")
  expect_equal("JSON error name" "${name}" "ATTR_E_ACCESS_DENIED")
  attrctl(0 def show mine --checked)
  attrctl(1 def show never --checked)
  attrctl(0 def show title --checked)

  # def set: the changeable properties, stored for the next process.
  attrctl(0 def set secret --desc "changed" --provider-flag 0 --flags 0x06)
  attrctl(0 --json def show secret)
  json_get(description "${out}" definition description)
  json_get(provider "${out}" definition provider)
  json_get(provider_flag "${out}" definition providerFlag)
  json_get(flags "${out}" definition flags)
  expect_equal("changed description" "${description}" "changed")
  expect_equal("provider kept" "${provider}" "acme tools")
  expect_equal("provider flag changed" "${provider_flag}" "0")
  expect_equal("flags changed" "${flags}" "6")

  # Flag 0x01 is fixed once stored; the library's refusal is the failure.
  attrctl(1 def set size --flags 0x00)
  expect_match("flag 0x01 fixed" "${err}" "SetFlags failed: 0x80070005")
  attrctl(1 def set title --provider "back\\slash")
  expect_match("provider with a backslash" "${err}" "SetProvider failed: 0x80070057 ATTR_E_INVALID_ARG")
  # Creating over a stored definition would replace it unseen.
  attrctl(1 def create title --type text --owner x)
  expect_match("create refuses an existing name" "${err}" "exists")
  attrctl(0 def show title)
  expect_match("title unchanged" "${out}" "owner:         ${client}\n")
  attrctl(1 def show nothing)
  expect_match("missing definition" "${err}" "no definition \"nothing\".*0x80070490")
  # Definitions belong to their client name.
  attrctl(0 --client "other-${client}" defs)
  expect_match("other client has none" "${out}" "no definitions")
endif()

# --- failures: exit status 2 for the command line, 1 with the code ----------------
if(CASE STREQUAL "failures")
  # Wrong command lines, each refused before anything is opened.
  set(usage_cases
    "set|${file}|title=hello"             "needs a type"
    "set|${file}|n=u64:-1"                "is not a number"
    "set|${file}|n=u64:18446744073709551616" "is not a number"
    "set|${file}|n=hex:0"                 "two digits per byte"
    "set|${file}|n=hex:zz"                "not a hex byte"
    "set|${file}|=text:x"                 "is not NAME=TYPE:VALUE"
    "get|${file}"                         "needs FILE and at least one NAME"
    "frobnicate"                          "unknown command"
    "def"                                 "def needs show, create or set"
    "get|--bogus|${file}|n"               "unknown option --bogus"
    "get|--checked|${file}|n"             "--checked is not an option of get"
    "def|create|n|--owner|o"              "needs --type"
    "def|create|n|--type|float|--owner|o" "is not text, binary or u64"
    "def|set|n"                           "needs at least one of"
    "def|show|a|b"                        "needs one definition NAME"
  )
  list(LENGTH usage_cases count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET usage_cases ${i} arguments)
    list(GET usage_cases ${j} message)
    string(REPLACE "|" ";" arguments "${arguments}")
    attrctl(2 ${arguments})
    expect_match("usage: ${arguments}" "${err}" "${message}")
  endforeach()
  attrctl(0 defs)
  expect_match("nothing was stored by the refused commands" "${out}" "no definitions")

  # Refusals of the library and the system: exit 1 with the code, its name and meaning.
  attrctl(1 set ${file} thirteen-char=text:x)
  expect_match("long name" "${err}" "SetString failed: 0x8007007B ATTR_E_INVALID_NAME \\(invalid value name")
  attrctl(1 get ${file} "$Reserved")
  expect_match("reserved name" "${err}" "0x8007007B ATTR_E_INVALID_NAME")
  attrctl(1 get no-such-file title)
  expect_match("missing file" "${err}" "cannot open no-such-file")
  attrctl(1 --json get no-such-file title)
  json_get(kind "${out}" error kind)
  expect_equal("JSON error of the tool" "${kind}" "tool")
  if(NOT windows)
    set(ENV{ATTRCLIENT_DEVICE} none)
    attrctl(1 get ${file} title)
    expect_match("no driver" "${err}" "OpenFile failed: 0x80070287 ATTR_E_NO_DEVICE")
    unset(ENV{ATTRCLIENT_DEVICE})
  endif()

  # --help of every command, exit 0.
  foreach(command get set list rm defs "def show" "def create" "def set")
    string(REPLACE " " ";" words "${command}")
    attrctl(0 ${words} --help)
    expect_match("help of ${command}" "${out}" "^Usage: attrctl \\[--client NAME\\] \\[--json\\] ${command}")
  endforeach()
  attrctl(0 --help)
  expect_match("general help lists the value syntax" "${out}" "u64:42")
  attrctl(0 help def create)
  expect_match("help COMMAND" "${out}" "--provider-flag")
endif()
