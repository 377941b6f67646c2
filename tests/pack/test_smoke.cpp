#include "pack/container.h"
#include "support/machine.h"
class Smoke : public MachineTest {};
TEST_F(Smoke, Builds) { SUCCEED(); }
