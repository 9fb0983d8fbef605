#include "client/app/clientstartup.h"
#include "server/service/openfileslimit.h"

int main(int argc, char *argv[])
{
    // Hundreds of consoles keep their journal files open.
    raiseOpenFilesLimitOnce("ClientMorv");
    return runClient(argc, argv);
}
