# attrctl end to end: the built tool run as a user runs it, against a real
# driver, on a file of a fresh folder, each command a process of its own.
#
#   cmake -DATTRCTL=EXE -DCASE=values|definitions|failures|roundtrip|manual -DWORK_DIR=DIR
#         [-DEMULATOR=A|B...] [-DLARGE_ATTR_DIR=DIR] [-DMANPAGE=FILE] [-DCOMPLETION=FILE]
#         -P attrctl_test.cmake
#
# roundtrip runs in a fresh folder under LARGE_ATTR_DIR when that is a
# folder: a file system whose extended attributes hold values of 64 KB (tmpfs
# does; ext4 keeps about 4 KB per file, and the driver puts larger values
# into its database), so that comparing the files' attributes compares every
# value. manual compares the --help texts with the man page MANPAGE and, where
# bash is, with what the bash completion script COMPLETION offers.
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

if(CASE STREQUAL "roundtrip" AND LARGE_ATTR_DIR AND IS_DIRECTORY "${LARGE_ATTR_DIR}")
  string(RANDOM LENGTH 10 ALPHABET abcdefghijklmnopqrstuvwxyz suffix)
  set(WORK_DIR "${LARGE_ATTR_DIR}/attrctl-roundtrip-${suffix}")
  set(large_attributes TRUE)
else()
  set(large_attributes FALSE)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/store)
# What attrctl reads as its standard input: empty unless a test writes it.
file(WRITE ${WORK_DIR}/stdin.txt "")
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
# Its standard input is WORK_DIR/stdin.txt; `attrctl_env` (NAME=VALUE...),
# when set, is set in its environment.
function(attrctl expect)
  set(option ${client_option})
  if("--client" IN_LIST ARGN)
    set(option "")
  endif()
  set(launcher "")
  if(attrctl_env)
    set(launcher ${CMAKE_COMMAND} -E env ${attrctl_env})
  endif()
  execute_process(COMMAND ${launcher} ${emulator} ${ATTRCTL} ${option} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE ${WORK_DIR}/stdin.txt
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

  # Names of digits only look like the keys of the driver's listing: each
  # still comes with its own value.
  attrctl(0 --client digits set ${file} 1=one 2=u64:2 x=hex:00 12=twelve)
  attrctl(0 --client digits list ${file})
  string(REGEX REPLACE "\n$" "" lines "${out}")
  string(REPLACE "\n" ";" lines "${lines}")
  list(SORT lines)
  expect_equal("values of names of digits listed" "${lines}" "12=text:twelve;1=text:one;2=u64:2;x=hex:00")

  # rm: gone for good, the others stay; a name without a value is a failure,
  # and the count is of what was removed.
  attrctl(1 rm ${file} blob none never-set)
  expect_match("rm counts what it removed" "${out}" "^data.txt: 2 values removed\n$")
  expect_match("rm names what was not there" "${err}" "no value \"never-set\" under client name \"attrctl\"")
  attrctl(1 get ${file} blob)
  attrctl(0 get ${file} size title)
  expect_equal("values after rm" "${out}" "size=u64:18446744073709551615\ntitle=text:Grüße ☀ x=1\n")
  attrctl(0 --client other get ${file} title)

  # One grammar for names and values: what list prints, set takes back, so
  # the lines of one file given to set recreate its values on another.
  string(ASCII 27 esc)
  file(WRITE ${WORK_DIR}/copy.txt "")
  string(ASCII 1 2 control)
  file(WRITE ${WORK_DIR}/blob.bin "${control} binary\n")
  attrctl(0 --client grammar set ${file} "t\\tab=real\ttab" "lit=text:\\x09" "b\\\\s=a\\\\b" "nl\\nx=l1\nl2"
    "esc=${esc}_31m" "eq\\x3dx=text:\\x40at" "#hash=u64:7" "lone=\\ud800!" "c1=\\u009b" "colour=blue"
    "typed=text:u64:1" "url=http://x=y" "file=hex:@blob.bin")
  attrctl(0 --client grammar get ${file} "t\\tab" lit "b\\\\s" "nl\\nx" esc "eq\\x3dx" "\\x23hash" lone c1 colour
    typed url file)
  expect_equal("every output escaped, one way for each text" "${out}"
    "t\\tab=text:real\\ttab\nlit=text:\\t\nb\\\\s=text:a\\\\b\nnl\\nx=text:l1\\nl2\nesc=text:\\x1b_31m\neq\\x3dx=text:\\x40at\n\\x23hash=u64:7\nlone=text:\\ud800!\nc1=text:\\u009b\ncolour=text:blue\ntyped=text:u64:1\nurl=text:http://x=y\nfile=hex:01022062696e6172790a\n")
  attrctl(0 --client grammar list ${file})
  string(REGEX REPLACE "\n$" "" lines "${out}")
  string(REPLACE "\n" ";" lines "${lines}")
  attrctl(0 --client grammar set copy.txt ${lines})
  # In the order of the names: the driver lists each file in an order of its own.
  attrctl(0 --client grammar list ${file})
  string(REPLACE "\n" ";" original "${out}")
  list(SORT original)
  attrctl(0 --client grammar list copy.txt)
  string(REPLACE "\n" ";" copy "${out}")
  list(SORT copy)
  expect_equal("list output given to set recreates the values" "${copy}" "${original}")

  # Several files, with -n and -v, and -R over a folder.
  file(MAKE_DIRECTORY ${WORK_DIR}/tree/sub)
  file(WRITE ${WORK_DIR}/tree/a.txt "a")
  file(WRITE ${WORK_DIR}/tree/sub/b.txt "b")
  attrctl(0 --client many set -v "k=v 1" -v n=u64:3 tree/a.txt tree/sub/b.txt)
  expect_equal("set of several files" "${out}" "tree/a.txt: 2 values written\ntree/sub/b.txt: 2 values written\n")
  attrctl(0 --client many get -n k tree/a.txt tree/sub/b.txt)
  expect_equal("get of several files" "${out}" "# file: tree/a.txt\nk=text:v 1\n\n# file: tree/sub/b.txt\nk=text:v 1\n\n")
  attrctl(0 --client many list -R tree)
  expect_equal("list -R" "${out}"
    "# file: tree\n\n# file: tree/a.txt\nk=text:v 1\nn=u64:3\n\n# file: tree/sub\n\n# file: tree/sub/b.txt\nk=text:v 1\nn=u64:3\n\n")
  attrctl(1 --client many get --recursive -n n tree/sub)
  expect_equal("get -R names the files beneath" "${out}" "# file: tree/sub\n\n# file: tree/sub/b.txt\nn=u64:3\n\n")
  expect_match("the folder itself holds no value" "${err}" "tree/sub: no value \"n\"")
  attrctl(1 --client many rm -n n -n k tree/a.txt tree/sub/b.txt nothing-here)
  expect_match("rm names the file it cannot open" "${err}" "attrctl rm: nothing-here: cannot open: ")
  expect_equal("rm goes on past it" "${out}" "tree/a.txt: 2 values removed\ntree/sub/b.txt: 2 values removed\n")
  attrctl(0 --client many set -v "k=v 1" -v n=u64:3 tree/a.txt tree/sub/b.txt)
  attrctl(0 --client many --json list tree/a.txt tree/sub/b.txt)
  json_get(path "${out}" files 1 file)
  expect_equal("JSON of several files" "${path}" "tree/sub/b.txt")

  # Values from a file and the standard input; --raw gives them back bare.
  file(WRITE ${WORK_DIR}/stdin.txt "from stdin\twith a tab\n")
  attrctl(0 --client io set ${file} "note=text:@-" "bytes=binary:@blob.bin")
  file(WRITE ${WORK_DIR}/stdin.txt "")
  attrctl(0 --client io get ${file} note)
  expect_equal("text from the standard input, as it is" "${out}" "note=text:from stdin\\twith a tab\\n\n")
  attrctl(0 --client io get --raw ${file} note)
  expect_equal("--raw text" "${out}" "from stdin\twith a tab\n")
  execute_process(COMMAND ${ATTRCTL} --client io get --raw ${file} bytes WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_FILE ${WORK_DIR}/bytes.out RESULT_VARIABLE status)
  file(SHA256 ${WORK_DIR}/bytes.out got)
  file(SHA256 ${WORK_DIR}/blob.bin want)
  expect_equal("--raw bytes, exactly" "${status}:${got}" "0:${want}")
  file(WRITE ${WORK_DIR}/number.txt "18446744073709551615\n")
  attrctl(0 --client io set ${file} "big=u64:@number.txt")
  attrctl(0 --client io --json=strings get ${file} big)
  json_get(value "${out}" values 0 value)
  string(JSON kind TYPE "${out}" values 0 value)
  expect_equal("--json=strings gives u64 values as strings" "${kind}:${value}" "STRING:18446744073709551615")
  attrctl(0 --client io --json get ${file} big)
  string(JSON kind TYPE "${out}" values 0 value)
  expect_equal("--json gives numbers" "${kind}" "NUMBER")
  attrctl(1 --client io get --raw ${file} none)
  expect_match("--raw of a missing value" "${err}" "no value \"none\"")
  # A text file that is not UTF-8 is refused, like such an argument.
  attrctl(0 --client io set ${file} "ff=hex:ff")
  execute_process(COMMAND ${ATTRCTL} --client io get --raw ${file} ff WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_FILE ${WORK_DIR}/ff.bin)
  attrctl(2 --client io set ${file} "bad=text:@ff.bin")
  expect_match("text file not UTF-8" "${err}" "ff.bin is not valid UTF-8")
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
  attrctl(1 def set title --provider "back\\\\slash")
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

  # Columns line up by display width: four wide characters take eight columns.
  # (POSIX: under Wine the arguments pass through the console's code page.)
  if(NOT windows)
    attrctl(0 --client "wide-${client}" def create "日本語名" --type text --owner o --desc d)
    attrctl(0 --client "wide-${client}" def create ab --type text --owner "ö" --desc e)
    attrctl(0 --client "wide-${client}" defs)
    expect_equal("defs aligned by display width" "${out}"
      "NAME      TYPE  FLAGS  OWNER  DESCRIPTION\n日本語名  text  0x00   o      d\nab        text  0x00   ö      e\n")
  endif()
endif()

# --- failures: exit status 2 for the command line, 1 with the code ----------------
if(CASE STREQUAL "failures")
  # Wrong command lines, each refused before anything is opened.
  string(ASCII 255 ff)  # a byte that is no part of UTF-8
  set(usage_cases
    "set|${file}|n=u64:-1"                "is not a number"
    "set|${file}|n=u64:18446744073709551616" "is not a number"
    "set|${file}|n=hex:0"                 "two digits per byte"
    "set|${file}|n=hex:zz"                "not a hex byte"
    "set|${file}|=text:x"                 "is not NAME=VALUE or NAME=TYPE:VALUE"
    "get|${file}"                         "needs FILE and at least one NAME"
    "frobnicate"                          "unknown command"
    "def"                                 "def needs show, create or set"
    "get|--bogus|${file}|n"               "unknown option --bogus"
    "get|--checked|${file}|n"             "--checked is not an option of get"
    "def|create|n|--owner|o"              "needs --type"
    "def|create|n|--type|float|--owner|o" "is not text, binary or u64"
    "def|set|n"                           "needs at least one of"
    "def|show|a|b"                        "needs one definition NAME"
    "set|${file}|dup=1|dup=text:2"        "name \"dup\" given twice"
    "set|-v|n=1|-v|n=2|${file}"           "name \"n\" given twice"
    "get|${file}|n|n"                     "name \"n\" given twice"
    "rm|${file}|n|n"                      "name \"n\" given twice"
    "set|${file}|n=a\\q"                "unknown escape \\\\q"
    "set|${file}|n=\\x8f"               "above 7f. write \\\\u008f"
    "set|${file}|n=\\x0"                "needs two hex digits"
    "set|${file}|n=\\u12"               "needs four hex digits"
    "set|${file}|n=a\\x00"              "holds U.0000"
    "set|${file}|n=text:@-|m=text:@-"     "one value only"
    "set|${file}"                         "needs FILE and at least one NAME=VALUE"
    "set|-v|n=1"                          "needs at least one FILE"
    "get|-n|n"                            "needs at least one FILE"
    "get|--raw|${file}|a|b"               "--raw takes one FILE and one NAME"
    "get|--raw|-R|${file}|a"              "--raw takes one FILE and one NAME"
    "get|--raw|--json|${file}|a"          "--raw and --json exclude each other"
    "set|--raw|${file}|a=1"               "--raw is not an option of set"
    "list|-n|a|${file}"                   "--name is not an option of list"
    "rm|-R|${file}|a"                     "--recursive is not an option of rm"
    "list"                                "needs at least one FILE"
    "dump"                                "needs at least one FILE"
    "restore|a|b"                         "takes one DUMPFILE"
    "get|-x|${file}|a"                    "unknown option -x"
    "get|-nx|${file}"                     "short options stand alone"
    "get|${file}|-n"                      "option -n needs a value"
    "get|--raw=1|${file}|a"               "option --raw takes no value"
    "--json=numbers|defs"                 "the only form is --json=strings"
    "--client|a\\q|defs"                "--client: unknown escape"
    "def|create|n|--type|text|--owner|o|--flags|0x20"   "--flags takes bits 0x01 to 0x10 \\(at most 0x1F\\). 0x20 is not"
    "def|set|n|--provider-flag|2"         "--provider-flag is 0 or 1. 2 is not"
    "def|create|n\\z|--type|text|--owner|o" "unknown escape"
  )
  if(NOT windows)
    # Raw bytes reach a POSIX program as they are; --device names POSIX drivers.
    list(APPEND usage_cases
      "set|${file}|n${ff}=x"                "is not valid UTF-8"
      "set|${file}|n=${ff}"                 "is not valid UTF-8"
      "--device|bogus|defs"                 "--device 'bogus' is not builtin, unix:PATH or none"
      "--device|unix:|defs"                 "is not builtin, unix:PATH or none")
  else()
    list(APPEND usage_cases "--device|builtin|defs" "on Windows the driver is the kernel's")
  endif()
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
  # Last, since CMake lists keep a trailing backslash to the next element.
  attrctl(2 set ${file} "n=a\\")
  expect_match("lone backslash" "${err}" "ends in a lone backslash")
  attrctl(1 get ${file} n)
  expect_match("nothing was written by the refused commands" "${err}" "no value \"n\"")

  # Under --json a wrong command line is a JSON document too.
  foreach(arguments "--json|get|${file}|--bogus" "get|${file}|--json|--flags" "--json|frobnicate")
    string(REPLACE "|" ";" arguments "${arguments}")
    attrctl(2 ${arguments})
    json_get(kind "${out}" error kind)
    expect_equal("JSON usage error of ${arguments}" "${kind}" "usage")
  endforeach()

  # The library's limits, said in words before anything is opened.
  string(REPEAT "x" 32767 longest_text)
  set(limit_cases
    "set|${file}|thirteen-char=text:x"          "name \"thirteen-char\": over 12 UTF-16 units \\(13\\)"
    "get|${file}|thirteen-char"                 "name \"thirteen-char\": over 12 UTF-16 units"
    "rm|${file}|$Reserved"                      "name \"\\$Reserved\": begins with \"\\$\""
    "set|${file}|b=blob:00"                     "\"blob:\" is not a type.*write text:blob:00 for the text"
    "def|create|thirteen-char|--type|text|--owner|o" "name \"thirteen-char\": over 12 UTF-16 units")
  if(NOT windows)
    # Longer than a Windows command line may be.
    list(APPEND limit_cases
      "set|${file}|t=${longest_text}x"          "value of name \"t\": text over 32,767 UTF-16 units \\(32768\\)")
  endif()
  while(limit_cases)
    list(POP_FRONT limit_cases arguments message)
    string(REPLACE "|" ";" arguments "${arguments}")
    attrctl(2 ${arguments})
    expect_match("limit: ${message}" "${err}" "${message}")
  endwhile()
  if(NOT windows)
    # The kernel driver under Wine keeps values per process: read back natively only.
    attrctl(0 set ${file} "t=${longest_text}" b=text:blob:00)
    attrctl(0 get ${file} b)
    expect_equal("text: keeps a type word as text" "${out}" "b=text:blob:00\n")
    attrctl(0 rm ${file} t b)
  endif()

  # Refusals of the library and the system: exit 1 with the code, its name and meaning.
  attrctl(1 get no-such-file title)
  expect_match("missing file" "${err}" "attrctl get: no-such-file: cannot open: ")
  attrctl(1 --json get no-such-file title)
  json_get(kind "${out}" error kind)
  expect_equal("JSON error of the tool" "${kind}" "tool")
  if(NOT windows)
    set(ENV{ATTRCLIENT_DEVICE} none)
    attrctl(1 get ${file} title)
    expect_match("no driver" "${err}" "OpenFile failed: 0x80070287 ATTR_E_NO_DEVICE.*ATTRCLIENT_DEVICE=none")
    unset(ENV{ATTRCLIENT_DEVICE})

    # Misconfiguration named: the setting, the path, the system's reason.
    file(WRITE ${WORK_DIR}/not-a-socket "")
    file(WRITE ${WORK_DIR}/not-a-folder "")
    set(config_cases
      "ATTRCLIENT_DEVICE=bogus"   "ATTRCLIENT_DEVICE='bogus' is not builtin, unix:PATH or none"
      "ATTRCLIENT_DEVICE="        "ATTRCLIENT_DEVICE='' is not builtin, unix:PATH or none"
      "ATTRCLIENT_DEVICE=unix:${WORK_DIR}/no-socket"  "ATTR_E_NO_DEVICE.*cannot connect to .*/no-socket: No such file or directory"
      "ATTRCLIENT_DEVICE=unix:${WORK_DIR}/not-a-socket" "cannot connect to .*/not-a-socket: Connection refused"
    )
    list(LENGTH config_cases count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET config_cases ${i} attrctl_env)
      list(GET config_cases ${j} message)
      attrctl(1 get ${file} title)
      expect_match("setting ${attrctl_env}" "${err}" "${message}")
    endforeach()
    set(attrctl_env "ATTRCLIENT_STORE=${WORK_DIR}/not-a-folder")
    attrctl(1 def create x --type text --owner o)
    expect_match("store that is a file" "${err}" "Commit failed: .*; ATTRCLIENT_STORE=.*/not-a-folder is not a folder")
    attrctl(1 --json def create x --type text --owner o)
    json_get(cause "${out}" error cause)
    expect_match("JSON names the cause" "${cause}" "not-a-folder is not a folder")
    set(attrctl_env "ATTRCLIENT_STORE=${WORK_DIR}/not-a-folder/below")
    attrctl(1 def create x --type text --owner o)
    expect_match("store below a file" "${err}" "cannot be made: .*/not-a-folder is not a folder")
    # A trace setting the library cannot apply is said once; the command goes on.
    attrctl(0 set ${file} traced=1)
    foreach(trace "bogus" "level=300,file=t.bin" "level=5" "file=${WORK_DIR}/no-such-folder/t.bin")
      set(attrctl_env "ATTRCLIENT_TRACE=${trace}")
      attrctl(0 get ${file} traced)
      string(REGEX MATCHALL "ATTRCLIENT_TRACE=" warnings "${err}")
      list(LENGTH warnings count)
      expect_equal("one warning for ATTRCLIENT_TRACE=${trace}" "${count}" "1")
      expect_match("the warning says why" "${err}" "warning: ATTRCLIENT_TRACE='.*' traces nothing: ")
    endforeach()
    set(attrctl_env "ATTRCLIENT_TRACE=level=5,flags=0x4,file=${WORK_DIR}/trace.bin")
    attrctl(0 get ${file} traced)
    expect_equal("a trace setting that applies: no word" "${err}" "")
    unset(attrctl_env)
    attrctl(0 rm ${file} traced)
    attrctl(0 --device none --help)
    attrctl(1 --device none defs)
    expect_match("--device none" "${err}" "ATTR_E_NO_DEVICE")
    attrctl(0 --device builtin defs)

    # A dump that restore cannot take changes nothing.
    file(WRITE ${WORK_DIR}/bad.dump "# file: ${file}\nok=text:1\nbroken=u64:x\n")
    attrctl(1 restore bad.dump)
    expect_match("bad dump line" "${err}" "bad.dump:3: value of \"broken\".*nothing was restored")
    file(WRITE ${WORK_DIR}/bad.dump "n=text:1\n")
    attrctl(1 restore bad.dump)
    expect_match("value before a file" "${err}" "bad.dump:1: a value before the first")
    file(WRITE ${WORK_DIR}/bad.dump "# file: ${file}\nn=text:@stdin.txt\n")
    attrctl(1 restore bad.dump)
    expect_match("no files in a dump" "${err}" "not taken here")
    file(WRITE ${WORK_DIR}/bad.dump "# file: ${file}\nn=1\n# client: attrctl\nn=2\n")
    attrctl(1 restore bad.dump)
    expect_match("a name twice in one block" "${err}" "bad.dump:4: .*given twice")
    # ... also in a block of many names, and after another block came between.
    set(many "# file: ${file}\n")
    foreach(i RANGE 1 20)
      string(APPEND many "v${i}=u64:${i}\n")
    endforeach()
    file(WRITE ${WORK_DIR}/bad.dump "${many}# file: other\nv1=1\n# file: ${file}\nv21=1\nv7=2\n")
    attrctl(1 restore bad.dump)
    expect_match("a name twice in a block of many" "${err}" "bad.dump:26: .*given twice")
    attrctl(1 get ${file} ok)
    attrctl(1 restore no-such.dump)
    expect_match("missing dump" "${err}" "cannot read no-such.dump")
  endif()

  # --help of every command, exit 0.
  foreach(command get set list rm dump restore defs "def show" "def create" "def set")
    string(REPLACE " " ";" words "${command}")
    attrctl(0 ${words} --help)
    expect_match("help of ${command}" "${out}" "^Usage: attrctl \\[--client NAME\\] \\[--json\\] ${command}")
  endforeach()
  attrctl(0 --help)
  expect_match("general help lists the value syntax" "${out}" "u64:42")
  foreach(variable ATTRCLIENT_DEVICE ATTRCLIENT_STORE ATTRCLIENT_TRACE)
    expect_match("general help names ${variable}" "${out}" "\n  ${variable} ")
  endforeach()
  attrctl(0 --version)
  expect_match("--version" "${out}" "^attrctl [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  attrctl(0 help def create)
  expect_match("help COMMAND" "${out}" "--provider-flag")
endif()

# --- roundtrip: dump of one file restored onto another, exactly -------------------
if(CASE STREQUAL "roundtrip")
  if(windows)
    message("skipped under Wine: the kernel driver keeps values per announced file")
    return()
  endif()
  file(WRITE ${WORK_DIR}/source.txt "source\n")
  file(WRITE ${WORK_DIR}/target.txt "target\n")
  # 65,535 bytes, the largest value the library takes: as hex, more than the
  # system passes in one argument, so it comes from a file.
  execute_process(COMMAND head -c 65535 /dev/urandom OUTPUT_FILE ${WORK_DIR}/blob.bin RESULT_VARIABLE status)
  file(READ ${WORK_DIR}/blob.bin blob HEX)
  string(LENGTH "${blob}" length)
  expect_equal("blob made" "${status}:${length}" "0:131070")
  attrctl(0 set source.txt "blob=binary:@blob.bin")

  # Names and texts with every character that needs care: tab, line feed,
  # backslash, ESC, "%" and "." (the driver's own escapes), "=" and "#" (the
  # dump's separators), non-ASCII, emoji, and an unpaired surrogate.
  string(ASCII 27 esc)
  attrctl(0 set source.txt "t\tb=a\tb" "n\nl=x\ny" "b\\\\s=c:\\\\dir\\\\x" "e${esc}c=${esc}_1m"
    "p%.d=100%.5" "Grüße=Grüße ☀" "🎉🎉=😀 smile" "eq\\x3d=text:=" "\\x23h=#x" "s=\\udc00" "@a=text:\\x40b"
    "n64=u64:0xFFFFFFFFFFFFFFFF" "empty=text:" "none=hex:")
  attrctl(0 --client "other client.x%" set source.txt "t\tb=theirs")

  attrctl(0 dump source.txt)
  set(dump "${out}")
  expect_match("dump names the file" "${dump}" "^# file: source.txt\n# client: attrctl\n")
  expect_match("dump of the other client name" "${dump}" "\n# client: other client.x%\nt\\\\tb=text:theirs\n")
  string(REPLACE "# file: source.txt\n" "# file: target.txt\n" edited "${dump}")
  file(WRITE ${WORK_DIR}/target.dump "${edited}")
  attrctl(0 restore target.dump)
  expect_match("restore reports each block" "${out}"
    "^target.txt: 15 values written under client name \"attrctl\"\ntarget.txt: 1 value written under client name \"other client.x%\"\n$")

  # The dump of the target is the same, but for its path.
  attrctl(0 dump target.txt)
  string(REPLACE "# file: target.txt\n" "# file: source.txt\n" again "${out}")
  expect_equal("dump of the restored file" "${again}" "${dump}")
  # From the standard input too.
  file(WRITE ${WORK_DIR}/third.txt "")
  string(REPLACE "# file: source.txt\n" "# file: third.txt\n" edited "${dump}")
  file(WRITE ${WORK_DIR}/stdin.txt "${edited}")
  attrctl(0 restore -)
  file(WRITE ${WORK_DIR}/stdin.txt "")

  # The files' own attributes, byte for byte. Where a file system keeps
  # values of 64 KB in attributes, the blob is among them; elsewhere the
  # driver holds it in its database and the attributes compared are the rest.
  find_program(GETFATTR getfattr)
  if(NOT GETFATTR)
    message(SEND_ERROR "getfattr is not installed (scripts/deps installs the attr package)")
    return()
  endif()
  foreach(which source target third)
    execute_process(COMMAND ${GETFATTR} --absolute-names -d -m "^user\\.attrclient\\." -e hex ${which}.txt
      WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE attributes RESULT_VARIABLE status)
    string(REGEX REPLACE "^# file: [^\n]*\n" "" ${which} "${attributes}")
    # A value the attribute cannot hold is a reference to the driver's row
    # for that one file (type byte 0xff): equal values, different references.
    string(REGEX REPLACE "\n[^\n=]*=0xff[0-9a-f]*" "" ${which} "\n${${which}}")
  endforeach()
  expect_equal("attributes of the restored file" "${target}" "${source}")
  expect_equal("attributes of the file restored from the standard input" "${third}" "${source}")
  string(REGEX MATCHALL "\nuser\\.attrclient\\." lines "\n${source}")
  list(LENGTH lines count)
  if(large_attributes)
    string(FIND "${source}" "\nuser.attrclient.attrctl.blob=0x02${blob}\n" at)
    if(at EQUAL -1)
      message(SEND_ERROR "the blob is not among the attributes of ${WORK_DIR}/source.txt")
    endif()
    # 16 values, every one in an attribute of its own.
    expect_equal("attributes compared" "${count}" "16")
  else()
    message("${WORK_DIR} keeps smaller attributes: ${count} attributes compared, the blob not among them")
  endif()
  attrctl(0 get --raw target.txt blob)
  file(REMOVE_RECURSE ${WORK_DIR})
endif()

# --- manual: the man page and --help name the same commands and options --------
if(CASE STREQUAL "manual")
  file(READ ${MANPAGE} manual)
  # The options in the man page's roff: "\-\-name" and "\-x".
  string(REPLACE "\\-" "-" manual "${manual}")
  attrctl(0 --help)
  set(help "${out}")
  string(REGEX MATCHALL "\n  ([a-z]+( [a-z]+)?) " commands "${help}")
  set(names "")
  foreach(line IN LISTS commands)
    string(STRIP "${line}" name)
    if(NOT name STREQUAL "def" AND NOT name MATCHES "^--")
      list(APPEND names "${name}")
    endif()
  endforeach()
  # A command this build does not have (find, on Windows): its section of the
  # man page, and the options named there, are not compared.
  if(NOT "find" IN_LIST names)
    string(FIND "${manual}" "\n.SS find " section)
    if(NOT section EQUAL -1)
      string(SUBSTRING "${manual}" ${section} -1 rest)
      string(SUBSTRING "${rest}" 1 -1 after)
      string(REGEX MATCH "\n\\.S[SH] " next "${after}")
      string(FIND "${after}" "${next}" end)
      string(SUBSTRING "${manual}" 0 ${section} before)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${rest}" ${end} -1 tail)
      set(manual "${before}${tail}")
    endif()
  endif()
  foreach(command IN LISTS names)
    string(REPLACE " " ";" words "${command}")
    attrctl(0 ${words} --help)
    string(APPEND help "${out}")
    if(NOT manual MATCHES "\n\\.SS ${command}[ \n]")
      message(SEND_ERROR "the man page has no section (.SS) for the command \"${command}\"")
    endif()
  endforeach()
  string(REGEX MATCHALL "--[a-z][a-z-]*" long "${help}")
  string(REGEX MATCHALL "[\n ,[]-[a-zA-Z][] ,\n]" short "\n${help}")
  set(options "")
  foreach(option IN LISTS long short)
    string(REGEX REPLACE "^[^-]*(-+[a-zA-Z-]+).*$" "\\1" option "${option}")
    list(APPEND options "${option}")
  endforeach()
  list(REMOVE_DUPLICATES options)
  foreach(option IN LISTS options)
    string(FIND "${manual}" "${option}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "--help names ${option}, the man page does not")
    endif()
  endforeach()
  # And the other way: every option the man page names is one --help names.
  string(REGEX MATCHALL "\n\\.TP\n\\.B [^\n]*" items "${manual}")
  foreach(item IN LISTS items)
    string(REGEX MATCHALL "-+[a-zA-Z][a-zA-Z-]*" named "${item}")
    foreach(option IN LISTS named)
      if(NOT option IN_LIST options)
        message(SEND_ERROR "the man page names ${option}, --help does not")
      endif()
    endforeach()
  endforeach()
  foreach(variable ATTRCLIENT_DEVICE ATTRCLIENT_STORE ATTRCLIENT_TRACE)
    if(NOT manual MATCHES "${variable}")
      message(SEND_ERROR "the man page does not name ${variable}")
    endif()
  endforeach()
  list(LENGTH options count)
  message("${count} options and the commands ${names} are in both")

  # The completion offers every command, and each command's options.
  find_program(BASH bash)
  if(BASH AND COMPLETION AND NOT windows)
    # complete WORDS...: what the completion offers for the last of WORDS.
    function(complete out)
      list(LENGTH ARGN count)
      string(JOIN "' '" quoted ${ARGN})
      if(count EQUAL 0)
        set(count 1)  # the word being completed is empty
      endif()
      execute_process(COMMAND ${BASH} -c
        "source '${COMPLETION}'; COMP_WORDS=(attrctl '${quoted}'); COMP_CWORD=${count}; _attrctl; echo \"\${COMPREPLY[*]}\""
        OUTPUT_VARIABLE offered RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0)
        message(SEND_ERROR "the completion script failed (${status}) for ${ARGN}")
      endif()
      string(REPLACE " " ";" offered "${offered}")
      set(${out} "${offered}" PARENT_SCOPE)
    endfunction()
    complete(offered)
    foreach(command IN LISTS names)
      string(REGEX REPLACE " .*" "" first "${command}")
      if(NOT first IN_LIST offered)
        message(SEND_ERROR "the completion does not offer the command ${first}")
      endif()
    endforeach()
    foreach(command IN LISTS names)
      string(REPLACE " " ";" words "${command}")
      attrctl(0 ${words} --help)
      # The options the help lists, each at the start of its line.
      string(REGEX MATCHALL "\n *(-[a-zA-Z], )?--[a-z][a-z-]*" lines "\n${out}")
      set(wanted "")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE ".*(--[a-z][a-z-]*)$" "\\1" option "${line}")
        list(APPEND wanted "${option}")
      endforeach()
      complete(offered ${words} "--")
      foreach(option IN LISTS wanted)
        if(NOT option IN_LIST offered)
          message(SEND_ERROR "the completion of \"${command}\" does not offer ${option}")
        endif()
      endforeach()
    endforeach()
  endif()
endif()
