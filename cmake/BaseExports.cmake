# ulvex_export_base_managers(target [THREADSAFE] [EXTRA_VERSION_SCRIPT file])
#
# For a shared library that owns the base-library managers and exports them to the deliverables
# that bind them. Links ulvex_base and ulvex_base_globals into target and gives it a version
# script, so that its dynamic symbols are exactly: QBX::g_heapmgr, QBX::g_bufmgr,
# QBX::_qbxMemoryManager, QBX::_qbxBufferManager, QBX::qbxTraceGeneral, QBX::DoInitialization,
# QBX::DoCleanup, with THREADSAFE also QBX::QbxTheadSafe_Enter and QBX::QbxTheadSafe_Leave, plus
# the deliverable's own API: EXTRA_VERSION_SCRIPT names a file of version-script entries for the
# global section (`C_GetFunctionList;`, `UlvexT_*;`, `extern "C++" { "ns::f(int)"; };`).
# The library binds its own symbols to itself (-Bsymbolic): a program that keeps a private set of
# managers and loads it does not take the place of the library's own set.
#
# A deliverable that binds another's managers links ulvex_base (without ulvex_base_globals) and
# the owning library instead.
set(ULVEX_BASE_EXPORTS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../base/QbxBaseExports.ver.in)

function(ulvex_export_base_managers target)
  cmake_parse_arguments(X "THREADSAFE" "EXTRA_VERSION_SCRIPT" "" ${ARGN})
  set(QBX_THREADSAFE_EXPORTS "")
  if(X_THREADSAFE)
    set(QBX_THREADSAFE_EXPORTS "      \"QBX::QbxTheadSafe_Enter()\";\n      \"QBX::QbxTheadSafe_Leave()\";")
  endif()
  set(QBX_EXTRA_EXPORTS "")
  if(X_EXTRA_VERSION_SCRIPT)
    get_filename_component(extra ${X_EXTRA_VERSION_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ ${extra} QBX_EXTRA_EXPORTS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${extra})
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  configure_file(${ULVEX_BASE_EXPORTS_TEMPLATE} ${map} @ONLY)
  target_link_libraries(${target} PRIVATE ulvex_base ulvex_base_globals)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:-Bsymbolic")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
