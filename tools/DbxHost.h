/* DbxHost: the host stand-in's loader (placeholder; see dbxsql). */
#pragma once
