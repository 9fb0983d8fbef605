#pragma once

// The whole of ServerMorv's main: service options, or the service host.
int serverMorvMain(int argc, char **argv);
