#pragma once

// Symbols of the automation runtime library; everything else in it is hidden.
#define AUTOMATION_API __attribute__((visibility("default")))

// Entry points of an in-process server library.
#define AUTOMATION_ENTRY extern "C" __attribute__((visibility("default")))
