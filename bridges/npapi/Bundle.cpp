// The bundle's executable: the entry points of npapi_plugin_core (NP_Initialize, NP_GetEntryPoints,
// NP_Shutdown) are its only exports (Exports.ver).
