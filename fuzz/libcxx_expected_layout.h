// Forced into every translation unit of the fuzzing build (clang 16, libc++ 16).
//
// libc++ 16 lays std::expected out with its "has a value" flag inside the
// tail padding of the value type, and constructing the value then overwrites
// the flag: an expected holding a value may claim to hold an error. Without
// the attribute the flag gets a byte of its own.
#pragma once
#include <version>
#undef _LIBCPP_NO_UNIQUE_ADDRESS
#define _LIBCPP_NO_UNIQUE_ADDRESS
