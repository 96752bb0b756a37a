// Visibility marker for the declarations of the platform libraries.
#pragma once

// The module is compiled with hidden visibility; classes and functions of the
// platform libraries keep default visibility wherever their headers are used,
// so type information (thrown exceptions, dynamic casts) and out-of-line
// members resolve to the one definition in the library.
#define ZEL_PLATFORM_API __attribute__((visibility("default")))
