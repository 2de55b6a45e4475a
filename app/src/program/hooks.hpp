#pragma once
// The program's own wiring: which core function answers each event and page command the shell
// hands over. main() runs the shell with these; the program's tests start it the same way.

#include "program/startup.hpp"
#include "zv_core/lookup/gateway_rules.hpp"

namespace zorvane::program {

// Every hook whose subsystem is built, the core asking the gateway given for explanations (none:
// the popup says the build has none). A page-command hook left empty is answered by the
// command itself as a file that cannot be read.
CoreHooks hooks(zv_core::ai_gateway::GatewayConfig gateway = {});

}  // namespace zorvane::program
