// The system's device callbacks. Each driver adds its functions here; the
// position in the list is the handle (first = 1), so entries are only ever
// appended, never reordered.
//   X(handle name, kind, function)
#pragma once

#define DEV_CALLBACK_LIST(X)
