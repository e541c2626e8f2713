// The entry of every host program, linked into each executable: the run
// starts as DOS EXEC starts a program, then the run time's start-up runs it.
#include "runtime/runtime.h"
#include "target/host/host.h"

int main(int argc, char** argv)
{
    if (int refused = host::start_run(argc, argv))
        return refused;
    rt_start();
}
