#pragma once
// How the process holds its memory. A unit's computer is small and runs other services, so the
// resident set should stay close to what the service really uses.
namespace rw::app {

// Before the first thread starts:
// - every thread allocates from one malloc arena. The pollers allocate little and spend their
//   time waiting on the network, so they gain nothing from arenas of their own, and each extra
//   arena keeps its own free pages resident;
// - every block of 64 KiB or more is mapped on its own and given back when freed. By default
//   glibc raises that bound to the largest block freed so far, so after the first gzipped scrape
//   (the compressor's window and tables are 64 KiB blocks, freed when the scrape ends) every
//   device's 64 KiB receive buffer would sit in the heap, where pages once touched stay
//   resident; mapped apart, a receive buffer costs only the pages its answers fill, and the
//   compressor's blocks are gone once their scrape is sent. The scrape's text is never whole
//   (pieces of about 32 KiB, metrics/exposition.hpp), so it no longer decides the bound.
void SetUpMalloc();

}  // namespace rw::app
