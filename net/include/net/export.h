/*
 * Gives a declaration default symbol visibility so the shared library exports it.
 */
#pragma once

#define NET_API __attribute__((visibility("default")))
