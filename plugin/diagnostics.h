// Diagnostic lines of the plug-in adapter. Only this layer prints; every line
// goes to standard output, and nothing is printed on success.
#ifndef ZQ_PLUGIN_DIAGNOSTICS_H
#define ZQ_PLUGIN_DIAGNOSTICS_H

#include <stdio.h>

namespace zq::plugin {

// Printed for the first null pointer argument of any operation (puts adds the newline).
inline void report_null_pointer() { puts("NULL pointer "); }

}  // namespace zq::plugin

#endif
