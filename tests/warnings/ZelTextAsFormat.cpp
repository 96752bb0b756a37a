// Compiled by the warning-set test, never built into a program: a trace call with a text of
// unknown content, passed once as the format (which the warning set must refuse) and once as an
// argument of a literal format (which it must accept).
#include "tavo/TdTrace.h"

void traceText(const char* text) {
#ifdef ZEL_TEXT_AS_FORMAT
    tderrorFunc("topic", 1, 0, text);
#else
    tderrorFunc("topic", 1, 0, "%s", text);
#endif
}
