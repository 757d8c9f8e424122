// P11_TOKEN_ mechanism table and queries, and the decrypt entries that are not offered.
#include "P11Token.h"
#include "P11TokenFrame.h"

using namespace p11token;

// Each row is type, smallest key size, largest key size and flags, as P11_TOKEN_GetMechanismInfo
// reads them. The order is the one callers see in the list. P11_TOKEN_MECHANISMS must change with
// the rows: with too few, the rest of the array is zero, and type 0 would be listed a second time.
const P11_MECHANISM_ROW g_MechanismList[P11_TOKEN_MECHANISMS] = {
    {0x1040, 256, 256, 0x10001},      {0x1041, 256, 256, 0x2B00},       {0x0, 1024, 2048, 0x10001},
    {0x1, 1024, 2048, 0x2B00},        {0x5, 1024, 2048, 0x2801},        {0x6, 1024, 2048, 0x2801},
    {0x40, 1024, 2048, 0x2801},       {0x41, 1024, 2048, 0x2801},       {0x42, 1024, 2048, 0x2801},
    {0x80130000, 1024, 2048, 0x2801}, {0x120, 8, 8, 0x8000},            {0x131, 192, 192, 0x8000},
    {0x80110000, 16, 16, 0x8000},     {0x80120000, 16, 16, 0x8000},     {0x122, 8, 8, 0x300},
    {0x121, 8, 8, 0x300},             {0x125, 8, 8, 0x300},             {0x133, 24, 24, 0x300},
    {0x132, 24, 24, 0x300},           {0x136, 24, 24, 0x300},           {0x80110002, 16, 16, 0x300},
    {0x80110102, 16, 16, 0x300},      {0x80110101, 16, 16, 0x300},      {0x80110001, 16, 16, 0x300},
    {0x80120002, 16, 16, 0x300},      {0x80120102, 16, 16, 0x300},      {0x80120101, 16, 16, 0x300},
    {0x80120001, 16, 16, 0x300},      {0x210, 0, 0, 0x400},             {0x220, 0, 0, 0x400},
    {0x250, 0, 0, 0x400},             {0x260, 0, 0, 0x400},             {0x270, 0, 0, 0x400},
};

uint32_t P11_TOKEN_GetMechanismList(uint32_t, uint64_t* types, uint64_t* count) {
    if (!count) return Ulvex::ULVEX_E_BADARG;
    if (types) {
        // A null types asks for the count alone. When the array is too small nothing is written
        // and *count keeps the caller's value, so the needed size has to be asked for with a null
        // types.
        if (*count < P11_TOKEN_MECHANISMS) return Ulvex::ULVEX_E_NOROOM;
        for (unsigned i = 0; i < P11_TOKEN_MECHANISMS; ++i) types[i] = g_MechanismList[i].type;
    }
    *count = P11_TOKEN_MECHANISMS;
    return 0;
}

// The type is looked up before info is checked, so an unknown type gives P11_E_MECHANISM even with
// a null info. For type 0x120 info receives 8, 8 and 0x8000.
uint32_t P11_TOKEN_GetMechanismInfo(uint32_t, uint64_t type, uint64_t* info) {
    for (const P11_MECHANISM_ROW& row : g_MechanismList) {
        if (row.type != type) continue;
        if (!info) return Ulvex::ULVEX_E_BADARG;
        info[0] = row.minKeySize;
        info[1] = row.maxKeySize;
        info[2] = row.flags;
        return 0;
    }
    return P11_E_MECHANISM;
}

uint32_t P11_TOKEN_Decrypt() { return Ulvex::ULVEX_E_NOTSUPPORTED; }
uint32_t P11_TOKEN_DecryptUpdate() { return Ulvex::ULVEX_E_NOTSUPPORTED; }
uint32_t P11_TOKEN_DecryptFinal() { return Ulvex::ULVEX_E_NOTSUPPORTED; }
