#include "Drive/PC_TEST/pc_test_flag.h"

// Nothing goes to the PC before its first frame names the line.
PC_TEST_FLAG_G g_pc_test = {0, PC_TEST_Link_None, PC_TEST_None, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0, 0};
