// One server per user and instance name: a second copy finds the first.
#pragma once

#include <string>

// Takes the instance lock for the life of the process (it dies with the
// process, so a crash never leaves it behind). False when another process holds it.
bool take_single_instance_lock(const std::string& name);
