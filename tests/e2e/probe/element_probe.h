#pragma once
// The element probe of the end-to-end tests' build, a plug-in of the program (protocol: probe_protocol.h).
#include <memory>

#include "probe/probe_protocol.h"
#include "shell/shell.h"

namespace e2e {

std::unique_ptr<shell::Plugin> make_element_probe();

}  // namespace e2e
