#pragma once
// How the process holds its memory. A unit's computer is small and runs other services, so the
// resident set should stay close to what the service really uses.
namespace rw::app {

// Before the first thread starts: every thread allocates from one malloc arena. The pollers
// allocate little and spend their time waiting on the network, so they gain nothing from arenas
// of their own, and each extra arena keeps its own free pages resident.
void ShareOneMallocArena();

}  // namespace rw::app
