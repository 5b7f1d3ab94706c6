// Asks, as a second start of the utility would, whether another process
// holds the utility's instance lock: exit code 1 when one does, 0 when this
// probe could take the lock, 2 when the lock cannot be checked. A checker
// in the process that holds the lock cannot tell: it reads its own number
// in the lock and counts it as no other instance.
#include <wx/init.h>
#include <wx/snglinst.h>

#include <cstdio>

#include "StartupSupport.h"

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    wxSingleInstanceChecker checker;
    if (!checker.Create(InstanceLockName())) {
        std::fprintf(stderr, "the instance lock cannot be checked\n");
        return 2;
    }
    return checker.IsAnotherRunning() ? 1 : 0;
}
