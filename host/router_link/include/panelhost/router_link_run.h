// The router links as services of `panelhost run`: one service per protocol of the table,
// named by its key, with the protocol's options. All of them share one network thread and
// io_context, made when the first link starts and ended when the last one stops.
//
// At start a service reads the devices from the host's configuration, gives the first
// device the link `run`'s options name (at most one protocol's --router-* may be given),
// starts a consumer for every device whose link is of its protocol, prints
// "<title>: device D \"name\" is <describe>" for each, waits for each one's first outcome
// (so that the panel comes up knowing the router's names when it answers quickly), then
// starts the provider when asked for and prints "<title> provider on BIND:PORT (...)".
// It stops its consumers, then its provider.
#pragma once

#include <chrono>
#include <vector>

#include "panelhost/router_link.h"
#include "panelhost/run_service.h"

namespace panelhost {

// How long start waits for a consumer's first outcome.
constexpr std::chrono::milliseconds kFirstOutcomeWait{6000};

std::vector<run_service> routerLinkServices(std::vector<link_protocol> protocols);

}  // namespace panelhost
