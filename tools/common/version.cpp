#include "tools/common/version.h"

#include <stdio.h>

#include "Drive/MAIN/build_settings.h"
#include "tessel_commit.h"  // generated at build time: TESSEL_COMMIT

namespace tools {

void print_version(const char *program) { printf("%s %s (commit %s)\n", program, APP_VERSION_TEXT, TESSEL_COMMIT); }

}  // namespace tools
