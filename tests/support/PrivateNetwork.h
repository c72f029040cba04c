#pragma once
#include <QString>

// A loopback of its own, for an end-to-end test or a benchmark. The program under test connects
// only to the service address compiled into it, so the sample service has to listen on exactly
// that port. On the machine's loopback that port is shared with every other run of those tests
// and benchmarks: whoever binds it second fails, or worse, its program logs in to the other one's
// service. In a network namespace of its own, the port belongs to this run alone.
namespace PrivateNetwork {

// Moves this process, and whatever it starts from then on, into a new network namespace whose
// only interface is its own loopback, brought up. Without root it takes a user namespace as well,
// with the same user and group inside. Call it first thing in main: a process with more than one
// thread cannot take a user namespace. Empty on success, else why it failed.
QString enter();

}  // namespace PrivateNetwork
