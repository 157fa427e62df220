// The stand-ins' transfers, in a library of their own (StandinsNet.so, beside Standins.so):
// it links the program's HTTP transport, and with it libcurl and the TLS, Kerberos and LDAP
// libraries behind it, so Standins.so loads it only for the first transfer (netload.h). The
// desk makes the logging component at every start, usually with nothing to send.
//
// Two plain C entry points, each taking plain structs; neither raises.
#pragma once

#include <cstddef>

extern "C" {

// A probe of an address by the network checker.
struct StandinsProbe {
  const char* address;
  const char* caFile;  // extra authorities; "" for none
};

// A post of one JSON text to the logging component's collector.
struct StandinsPost {
  const char* collector;  // an https address
  const char* json;
  std::size_t size;
  const char* caFile;  // extra authorities; "" for none
};

// The logging component's status text ("#00", "#02", "#03", "#06").
struct StandinsPostAnswer {
  char status[4];
};

// 0 when the address gave any HTTP answer (a HEAD request; a redirect is an answer and is not
// followed), else libcurl's number for that kind of failure.
int StandinsNetCheck(const StandinsProbe* probe);
void StandinsNetPost(const StandinsPost* post, StandinsPostAnswer* answer);
}
