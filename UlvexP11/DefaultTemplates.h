// The default attribute templates a new local object starts from, exported with their counts.
#pragma once
#include <cstdint>

#include "p11/Cryptoki.h"

extern "C" {
extern CK_ATTRIBUTE DataTemplates[8], CertTemplates[12], PriKeyTemplates[20], PubKeyTemplates[16],
    SecKeyTemplates[23], PriKeyTemplates_ECC[20], PubKeyTemplates_ECC[16];
extern uint32_t DataAttrCount, CertAttrCount, PriKeyAttrCount, PubKeyAttrCount, SecKeyAttrCount,
    PriKeyAttrCount_ECC, PubKeyAttrCount_ECC;
}
