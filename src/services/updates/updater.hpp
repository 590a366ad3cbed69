// Former name of check_and_install.hpp, kept while the desktop program's
// update glue still includes it by this name.
#pragma once

#include "services/updates/check_and_install.hpp"
