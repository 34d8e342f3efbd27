// hesk::io: the stream interfaces, their shared algorithms, buffering, the standard streams
// and printing, in one include.
#pragma once

#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/buffered/linewriter.h"
#include "hesk/io/copy.h"
#include "hesk/io/dyn_write.h"
#include "hesk/io/error.h"
#include "hesk/io/io_slice.h"
#include "hesk/io/print.h"
#include "hesk/io/read.h"
#include "hesk/io/seek.h"
#include "hesk/io/stdio.h"
#include "hesk/io/util.h"
#include "hesk/io/write.h"
