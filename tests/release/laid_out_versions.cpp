// The versions the builder lays out, one a line, from the model's table:
// what the completion of `dosmachine new --dos` must offer.
#include <cstdio>

#include "model/versions.h"

int main()
{
    for (const model::DosVersion& v : model::VERSIONS)
        if (v.plan) std::printf("%s\n", v.name);
    return 0;
}
