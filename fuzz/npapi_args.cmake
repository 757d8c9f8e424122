# The NPAPI plug-in's script interface: method names, argument counts and variants of every type
# from a page, over a browser table that keeps books on what it hands out.
if(TARGET npapi_plugin_core)
  ulvex_add_fuzzer(npapi_args_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/npapi_args_fuzz.cpp
    LIBS npapi_plugin_core ulvex_base_globals)
endif()
