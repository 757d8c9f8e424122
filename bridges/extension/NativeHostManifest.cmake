# Install-time script: writes the browser's manifest of the extension's native side into
# etc/chromium/native-messaging-hosts under the install prefix.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/etc/chromium/native-messaging-hosts")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/${ULVEX_NATIVE_HOST}.json" "{
  \"name\": \"${ULVEX_NATIVE_HOST}\",
  \"description\": \"HVRVARNOAppExtension: passes the bank page's requests to VARNO_Halvinor_Sign\",
  \"path\": \"${CMAKE_INSTALL_PREFIX}/${ULVEX_NATIVE_PROGRAM}\",
  \"type\": \"stdio\",
  \"allowed_origins\": [\"chrome-extension://${ULVEX_EXTENSION_ID}/\"]
}
")
message(STATUS "Installing: ${dir}/${ULVEX_NATIVE_HOST}.json")
# Written by hand, so recorded by hand among the installed files.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${ULVEX_NATIVE_HOST}.json")
