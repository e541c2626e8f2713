// The entry of every host program, linked into each executable: --help and
// --version are answered at once; otherwise the run starts as DOS EXEC starts
// a program, then the run time's start-up runs it.
#include "runtime/runtime.h"
#include "target/host/host.h"

int main(int argc, char** argv)
{
    if (int answered = host::answer_linux_option(argc, argv); answered >= 0)
        return answered;
    if (int refused = host::start_run(argc, argv))
        return refused;
    rt_start();
}
