#pragma once

// Set-up of the key tool's fuzz targets: the common environment only. Holds nothing of the
// server, whose libraries the key tool's targets never link.

#include "tests/fuzz/fuzzenv.h"
#include "tests/fuzz/fuzzinput.h"

namespace keytoolfuzz {

using fuzzenv::programDir;
using fuzzenv::writeFile;

inline void init(int *argc, char ***argv)
{
    fuzzenv::start(argc, argv);
}

} // namespace keytoolfuzz

#define KEYTOOL_FUZZ_INIT                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        keytoolfuzz::init(argc, argv);                                                             \
        return 0;                                                                                  \
    }
