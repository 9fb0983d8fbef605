#pragma once

// The kind of a unit on a plan or in a tree. It travels as an int in signals, so the values are
// fixed, and any int is a value of the type (other values name no unit kind).
enum unitType : int {
    unitZone = 0,      // device address * 256 + input number
    unitRelay = 1,     // device address * 256 + output number
    unitReader = 2,    // device address * 256 + reader number
    unitPartition = 3, // partition number
    unitDevice = 4,    // device address, 0 is the console itself
};
