# One target per component, each seeing only what the layering allows.
#
# Every file includes with one root and component-qualified paths
# ("bag/name_bag.h", "refdriver/engine.h", "platform/platform.h").
# That root is not src/: each component gets an include root of its own in the
# build tree, holding links to its own headers only, and passes it on to the
# components above it through target_link_libraries. A file that includes a
# component it does not depend on therefore fails to compile.
#
#   platform <- runtime <- wire <- bag            shared by the library and the driver
#   platform <- trace; runtime, trace <- component
#   bag, component <- transport <- client <- exports
#   bag <- engine <- linux stores <- driver module, attrdriverd
#   on POSIX the platform is a base that the layers above see, the client's
#   devices and registry above it, and a driver module's table beside those
#   trace points (header) <- attrtrace; tools otherwise see the public header only

set(ATTR_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# attr_include_root(NAME PATH...): the include root of component NAME, with a
# link for every PATH (a folder or a header, relative to src/).
function(attr_include_root name)
  set(root ${ATTR_INCLUDE_ROOTS}/${name})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${path})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
    endif()
  endforeach()
  set(ATTR_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# attr_component(NAME ROOT root-paths... SOURCES files... DEPENDS targets...)
function(attr_component name)
  cmake_parse_arguments(C "" "" "ROOT;SOURCES;DEPENDS" ${ARGN})
  attr_include_root(${name} ${C_ROOT})
  if(C_SOURCES)
    add_library(attr_${name} OBJECT ${C_SOURCES})
    set(scope PUBLIC)
    target_compile_options(attr_${name} PRIVATE ${ATTR_WARNINGS} -fno-exceptions
      $<$<NOT:$<PLATFORM_ID:Windows>>:-fvisibility=hidden -fvisibility-inlines-hidden>)
  else()
    add_library(attr_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(attr_${name} ${scope} ${ATTR_ROOT_${name}} ${PROJECT_SOURCE_DIR}/include)
  if(C_DEPENDS)
    target_link_libraries(attr_${name} ${scope} ${C_DEPENDS})
  endif()
endfunction()

# The headers of src/refdriver itself, without its posix/ folder.
file(GLOB ATTR_ENGINE_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/src/refdriver/*.h)
file(GLOB ATTR_ENGINE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/refdriver/*.cpp)

if(WIN32)
  file(GLOB ATTR_PLATFORM_SIDE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/win32/*.cpp)
  set(ATTR_PLATFORM_LIBS advapi32)
else()
  # The POSIX side in three parts: what every program on the seam runs on,
  # the client's own (its attribute device, the driver module loader, the
  # emulated registry, and the table with all of them), and the table of a
  # driver module, which has no devices to open and no registry to read.
  set(ATTR_POSIX ${PROJECT_SOURCE_DIR}/src/platform/posix)
  set(ATTR_PLATFORM_BASE_SIDE ${ATTR_POSIX}/posix_allocator.cpp ${ATTR_POSIX}/posix_large_blocks.cpp
    ${ATTR_POSIX}/posix_errors.cpp ${ATTR_POSIX}/posix_handles.cpp ${ATTR_POSIX}/posix_trace.cpp)
  set(ATTR_PLATFORM_MODULE_SIDE ${ATTR_POSIX}/posix_module_system.cpp)
  file(GLOB ATTR_PLATFORM_SIDE CONFIGURE_DEPENDS ${ATTR_POSIX}/*.cpp)
  list(REMOVE_ITEM ATTR_PLATFORM_SIDE ${ATTR_PLATFORM_BASE_SIDE} ${ATTR_PLATFORM_MODULE_SIDE})
  set(ATTR_PLATFORM_LIBS ${CMAKE_DL_LIBS})
  # The allocator's per-thread lists are on the path of every allocation; in
  # a shared library TLS descriptors reach them without a call to
  # __tls_get_addr, and still work when the library is loaded late.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mtls-dialect=gnu2 ATTR_HAVE_TLS_DESCRIPTORS)
  if(ATTR_HAVE_TLS_DESCRIPTORS)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/posix/posix_allocator.cpp
      PROPERTIES COMPILE_OPTIONS -mtls-dialect=gnu2)
  endif()
endif()

if(WIN32)
  attr_component(platform ROOT platform SOURCES ${ATTR_PLATFORM_SIDE} DEPENDS ${ATTR_PLATFORM_LIBS})
  add_library(attr_platform_base ALIAS attr_platform)
  # The object libraries that make the client's platform, for what links them.
  set(ATTR_CLIENT_PLATFORM attr_platform)
else()
  # The base sees the seam's headers and its own, not the device stand-ins'.
  attr_component(platform_base
    ROOT platform/platform.h platform/debug_check.h platform/device_module.h
         platform/posix/posix_parts.h platform/posix/posix_allocator.h platform/posix/posix_large_blocks.h
    SOURCES ${ATTR_PLATFORM_BASE_SIDE} DEPENDS ${ATTR_PLATFORM_LIBS})
  attr_component(platform ROOT platform SOURCES ${ATTR_PLATFORM_SIDE} DEPENDS attr_platform_base)
  attr_component(platform_module SOURCES ${ATTR_PLATFORM_MODULE_SIDE} DEPENDS attr_platform_base)
  set(ATTR_CLIENT_PLATFORM attr_platform_base attr_platform)
endif()
file(GLOB ATTR_RUNTIME_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/runtime/*.cpp)
attr_component(runtime ROOT runtime SOURCES ${ATTR_RUNTIME_SOURCES} DEPENDS attr_platform_base)
file(GLOB ATTR_WIRE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/wire/*.cpp)
attr_component(wire ROOT wire SOURCES ${ATTR_WIRE_SOURCES} DEPENDS attr_runtime)
file(GLOB ATTR_BAG_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/bag/*.cpp)
attr_component(bag ROOT bag SOURCES ${ATTR_BAG_SOURCES} DEPENDS attr_wire)
attr_component(trace_points ROOT clientdll/trace/trace_points.h)
file(GLOB ATTR_TRACE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/clientdll/trace/*.cpp)
attr_component(trace ROOT clientdll/trace SOURCES ${ATTR_TRACE_SOURCES} DEPENDS attr_platform_base)
file(GLOB ATTR_COMPONENT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/clientdll/component/*.cpp)
attr_component(component ROOT clientdll/component SOURCES ${ATTR_COMPONENT_SOURCES}
  DEPENDS attr_runtime attr_trace)
file(GLOB ATTR_TRANSPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/clientdll/transport/*.cpp)
attr_component(transport ROOT clientdll/transport SOURCES ${ATTR_TRANSPORT_SOURCES}
  DEPENDS attr_bag attr_component)
file(GLOB ATTR_CLIENT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/clientdll/client/*.cpp)
attr_component(client ROOT clientdll/client SOURCES ${ATTR_CLIENT_SOURCES} DEPENDS attr_transport)
attr_component(exports SOURCES ${PROJECT_SOURCE_DIR}/src/clientdll/exports.cpp DEPENDS attr_client)
attr_component(engine ROOT ${ATTR_ENGINE_HEADERS} SOURCES ${ATTR_ENGINE_SOURCES} DEPENDS attr_bag)

if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
  file(GLOB ATTR_LINUX_STORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/refdriver/posix/*.cpp)
  list(FILTER ATTR_LINUX_STORE_SOURCES EXCLUDE REGEX "/driver_module\\.cpp$")
  attr_component(linux_stores ROOT refdriver/posix SOURCES ${ATTR_LINUX_STORE_SOURCES}
    DEPENDS attr_engine SQLite::SQLite3)
endif()

# The layers the library and the driver share, once, for everything that
# links them statically (the library's tests, the reference driver's tests,
# attrdriverd).
add_library(attr_base STATIC)
target_link_libraries(attr_base PUBLIC ${ATTR_CLIENT_PLATFORM} attr_runtime attr_wire attr_bag)

if(NOT WIN32)
  # The same layers as the driver module takes them: from an archive, so that
  # only the objects it calls are linked in, on the platform of a module.
  add_library(attr_module_base STATIC)
  target_link_libraries(attr_module_base PUBLIC attr_platform_base attr_platform_module attr_runtime attr_wire
    attr_bag)
endif()

# The library's objects as a static library, for its tests.
add_library(attrclient_core STATIC)
target_link_libraries(attrclient_core PUBLIC attr_base attr_trace attr_component attr_transport attr_client attr_exports)

# The reference driver, statically: the engine, and on POSIX its Linux stores.
add_library(attr_refdriver STATIC)
target_link_libraries(attr_refdriver PUBLIC attr_base attr_engine)
if(NOT WIN32)
  target_link_libraries(attr_refdriver PUBLIC attr_linux_stores)
endif()
