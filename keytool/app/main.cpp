/*
 * Passes the command line to runKeyTool and returns its exit code.
 */
#include "keytool/app/keytoolstartup.h"

int main(int argc, char *argv[])
{
    return runKeyTool(argc, argv);
}
