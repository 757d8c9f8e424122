// Holds a string from before every other static object is constructed until after every other
// one is destroyed: the managers must be usable before their own file's static initialisation
// and still after the static destructors. Exits 0 when the string was right.
#include "QbxString.h"

__attribute__((init_priority(101))) QBX::CStringT g_early("made before the other static objects");

int main() {
    g_early.Append(", grown in main");
    return g_early.GetLength() == 51 ? 0 : 1;
}
