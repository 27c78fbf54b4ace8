#pragma once
// The result types live with the helpers the core and the desktop backends share.
#include "comum/resultado.hpp"
