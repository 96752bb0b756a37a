// The exported out-of-line copies of the object roots' inline members. This
// file is compiled with -fkeep-inline-functions, so that every member defined
// in the header is emitted here and stays in the library's symbol table.
#include "nxsrvis/nxatlCComObjectRoot.h"
