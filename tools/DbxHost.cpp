/* DbxHost: the host stand-in's loader (placeholder). */
#include "DbxHost.h"
