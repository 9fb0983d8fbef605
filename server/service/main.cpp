/*
 * Hands the command line to serverMorvMain and returns its result.
 */
#include "server/service/servercommandline.h"

int main(int argc, char **argv)
{
    return serverMorvMain(argc, argv);
}
