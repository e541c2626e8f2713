// The entry of the Linux programs: the name the executable is started under
// chooses the program; --help and --version are answered at once; otherwise
// the run starts as DOS EXEC starts a program, then the run time's start-up
// runs it.
#include "model/messages.h"
#include "platform/prims.h"
#include "platform/host/host.h"
#include "platform/host/programs.h"

int main(int argc, char** argv)
{
    model::meet_host_limits();
    if (int unchosen = host::choose_program(argc, argv); unchosen >= 0)
        return unchosen;
    if (int answered = host::answer_linux_option(argc, argv); answered >= 0)
        return answered;
    if (int refused = host::start_run(argc, argv))
        return refused;
    rt_start();
}
