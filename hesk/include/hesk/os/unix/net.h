// hesk::os::unix::net: Unix-domain stream, listener and datagram sockets, their addresses,
// and descriptor and credential passing.
#pragma once

#include "hesk/os/unix/net/addr.h"
#include "hesk/os/unix/net/ancillary.h"
#include "hesk/os/unix/net/datagram.h"
#include "hesk/os/unix/net/stream.h"
