# Install-time script, run after every other install rule: writes the uninstall script into the
# install folder with the list of what this installation laid out (CMake's own record of the files
# installed so far, CMAKE_INSTALL_MANIFEST_FILES), so that the list cannot drift from the install
# rules. Inputs: ULVEX_INSTALL_DIR, ULVEX_UNINSTALL_TEMPLATE, ULVEX_UNINSTALL_WORK (a build folder),
# ULVEX_KEPT_FOLDERS (folders of the system that stay even when the suite leaves them empty).
cmake_policy(VERSION 3.25)
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(script "${ULVEX_INSTALL_DIR}/Uninstall_VARNO.sh")
set(files "")
set(folders "")
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH rel "${prefix}" "${path}")
  if(rel MATCHES "^\\.\\./" OR rel STREQUAL "")
    continue()
  endif()
  list(APPEND files "${rel}")
  get_filename_component(dir "${rel}" DIRECTORY)
  while(NOT dir STREQUAL "" AND NOT dir IN_LIST ULVEX_KEPT_FOLDERS)
    list(APPEND folders "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(APPEND files "${script}")
list(REMOVE_DUPLICATES files)
list(REMOVE_DUPLICATES folders)
# Deepest first, so that a folder is empty by the time its parent is tried.
list(SORT folders ORDER DESCENDING)
list(JOIN files "\n" ULVEX_UNINSTALL_FILES)
list(JOIN folders "\n" ULVEX_UNINSTALL_FOLDERS)
# A folder of its own per install prefix: installs into several roots may run at the same time.
string(MD5 work "${prefix}")
set(work "${ULVEX_UNINSTALL_WORK}/${work}")
configure_file("${ULVEX_UNINSTALL_TEMPLATE}" "${work}/Uninstall_VARNO.sh" @ONLY)
file(INSTALL "${work}/Uninstall_VARNO.sh" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ULVEX_INSTALL_DIR}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(REMOVE_RECURSE "${work}")
