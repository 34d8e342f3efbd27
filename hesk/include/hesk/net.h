// hesk::net: IP addresses, TCP and UDP sockets, name resolution.
#pragma once

#include "hesk/net/shutdown.h"
#include "hesk/net/socket_addr.h"
#include "hesk/net/tcp.h"
#include "hesk/net/udp.h"
