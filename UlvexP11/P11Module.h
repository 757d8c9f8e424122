// Module-wide state and helpers that every entry of the module shares.
#pragma once
#include <cstdint>

#include "QbxTraceCategories.h"
#include "p11/Cryptoki.h"

extern QBX::CTraceCategory g_P11Trace;

// C_Initialize calls minus C_Finalize calls; initialised while not 0.
extern uint8_t g_Initialized;

// Token-library status (32 bits) to PKCS#11 return value; unknown statuses give CKR_DATA_INVALID.
CK_RV X_ErrToP11ErrConvert(uint64_t status);

// Writes a template to the trace; values of secret attributes are never dumped, only type and length.
void P11_LogAttrs(const char* prefix, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// True for attributes whose values are key material.
bool P11_IsSecretAttribute(CK_ATTRIBUTE_TYPE type);

// Ends the token library's context; runs when the module is unloaded.
void P11_unload();

#define P11_ENTRY(name) QBX_TRACE_SCOPE(tracer, g_P11Trace, 5, name)
#define P11_LINE(...) QBX_TRACE(g_P11Trace, 5, __VA_ARGS__)
