#pragma once
// Outside JSON is read the same way by the core and the desktop backends.
#include "comum/json_externo.hpp"
