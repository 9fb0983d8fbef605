# Sourced by the commands that build in the plain build folder (test.sh, run-sample.sh,
# run-client.sh, run-keytool.sh, killtest.sh, soak.sh): they configure it alike, so that running
# them in turn builds only what changed instead of the whole tree again (CMake drops its cache
# when the compiler changes).
morv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Line tables and function names are all a failing test's backtrace needs; full debug
# information costs about a third of the compile time on two cores. clang builds the tree in
# about 70 % of g++'s time on two cores, which keeps the test command inside the CI's budget.
morv_configure() {
  cmake -S "$morv_root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
}

# True where a window can be shown: an X or Wayland display, or a Qt platform chosen (such as
# offscreen).
morv_has_display() {
  [ -n "${QT_QPA_PLATFORM:-}" ] || [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}
