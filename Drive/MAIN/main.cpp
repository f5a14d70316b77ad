#include "Platform/sys.h"
int main() {
    SystemInit();
    for (;;) Platform_LoopPass();
}
