// peltrake FromDirectory ToDirectory: gates the articles of a news directory
// into a FidoNet message area. The order of a run is in gate.cpp.
#include "run/gate.h"
#include "lines/output.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    SetTimeZone();
    // A reader of standard output that goes away does not end the run: the
    // articles are still gated and the mark file written.
    IgnoreBrokenPipe();
    int status;
    if (argc != 3) {
        Print("\nUsage: %s FromDirectory ToDirectory\n", argc > 0 ? argv[0] : "peltrake");
        status = 1;
    } else {
        // C:\NEWS is taken as drive C's NEWS where drive letters are written.
        static GateRecord run;
        status = GateRun(&run, OnDriveC(argv[1]), OnDriveC(argv[2]), false, nullptr);
    }
    // The one place the exit status is decided: a run whose lines could not
    // all be written fails, whatever else it did.
    if (!EndOutput()) status = 1;
    return status;
}
